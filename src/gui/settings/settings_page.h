#pragma once
// What every page of the settings window shares: its card (a heading, then its rows), the
// window's context, and the text fields it edits, whose captions and hints come from the
// settings table.
#include <QFrame>
#include <QString>

#include <functional>
#include <map>
#include <string>

#include "core/service_check.h"
#include "core/settings.h"
#include "gui/settings/settings_form.h"

class QFont;
class QLabel;
class QLineEdit;

namespace zuvo {

struct SettingsWindowContext;

QString qs(const std::string& s);
// A wrapping label in the window's look.
QLabel* settings_label(QWidget* parent, const QString& text, const QFont& font, const QString& color);

class SettingsPage : public QFrame {
public:
    // The card of `section` with its heading; a page adds its rows, then calls finish().
    SettingsPage(SettingsSection section, SettingsWindowContext& context, QWidget* parent);

    SettingsSection section() const { return section_; }
    // Puts what the page's fields show into `s`; values the environment sets stay as they are.
    virtual void edit(Settings& s) const;
    // The page shows in a window on screen (true) or no longer (false).
    virtual void set_showing(bool) {}

protected:
    void finish();
    // A labelled text field for a setting; read-only with the variable's name when the environment sets it.
    QLineEdit* add_field(const std::string& key);
    // A "Check" button and its answer: `prepare` reads the fields on the UI thread and gives the
    // request to run on another.
    void add_check(const std::string& name, std::function<std::function<ServiceCheck()>()> prepare);
    std::string field_text(const std::string& key) const;
    void add_label(const QString& text, const QFont& font, const QString& color);

    SettingsWindowContext& context_;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, QWidget*> field_rows_;

private:
    SettingsSection section_;
};

}  // namespace zuvo
