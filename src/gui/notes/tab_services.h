#pragma once
// What the three tabs of the AI Notes window share: the store, the icon set, the window's date
// filter and the clock.
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "gui/notes/notes_text.h"
#include "gui/theme.h"
#include "store/database.h"
#include "store/history.h"

namespace zuvo {

struct TabServices {
    std::shared_ptr<const Database> db;
    std::shared_ptr<IconImages> icons;
    // The window's date filter: absent for all days, else "YYYY-MM-DD".
    std::function<std::optional<std::string>()> date_filter;
    Clock clock;

    // The window's search field as typed; empty: no search.
    std::function<std::string()> search;
    // Asks a yes/no question; a dialog unless a test replaces it.
    std::function<bool(const QString&)> confirm;
    // Tells of a failure that shows nowhere else (a delete or a status change that did not happen);
    // a dialog unless a test replaces it.
    std::function<void(const QString&)> report;
    // Whether AI notes are on (an AI key is set): the summaries and tasks lists say why they are
    // empty when not. Empty: on.
    std::function<bool()> ai_notes_on;

    std::optional<std::string> current_date_filter() const { return date_filter ? date_filter() : std::nullopt; }
    std::string current_search() const { return search ? search() : std::string(); }
    // While typing, the last word may be the start of a longer one; a blank after it ends it.
    bool search_prefix() const {
        const std::string s = current_search();
        return !s.empty() && s.back() != ' ' && s.back() != '\t';
    }
    bool notes_on() const { return !ai_notes_on || ai_notes_on(); }
    // What the list says when it has no rows.
    QString empty_message(NotesList list) const {
        return empty_list_message(list, QString::fromStdString(current_search()), notes_on());
    }
    History history() const { return History(db->db_path()); }
    void tell(const QString& failure) const {
        if (report) report(failure);
    }

};

}  // namespace zuvo
