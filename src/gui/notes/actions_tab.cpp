#include "gui/notes/actions_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <set>

#include "core/logger.h"
#include "gui/notes/badge.h"
#include "gui/notes/menu_cell.h"
#include "gui/notes/notes_text.h"
#include "gui/notes/page_bars.h"
#include "gui/notes/page_sequence.h"
#include "gui/notes/scroll_area.h"
#include "gui/widgets.h"

namespace zuvo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ActionsTab::ActionsTab(QWidget* parent, TabServices services) : QWidget(parent), services_(std::move(services)) {
    set_background(this, QString::fromLatin1(COLOR_BG));
    auto* layout = box_layout<QVBoxLayout>(this, 0, 0);
    list_ = new ScrollArea(this, QString::fromLatin1(COLOR_BG));
    page_bar_ = new CentredPageBar(this);
    layout->addWidget(list_, 1);
    layout->addWidget(page_bar_);
}

std::pair<std::vector<ActionItem>, int64_t> ActionsTab::load_actions_from_db(
    int page, const std::optional<std::string>& date_filter) {
    load_failure_.clear();
    try {
        const History history = services_.history();
        auto [records, total] = history.actions(
            ItemQuery{services_.current_search(), services_.search_prefix(), date_filter, std::nullopt}, page,
            kPageSize);
        // The priority of each item is its run's newest summary's: one read for the whole page.
        std::vector<int64_t> runs;
        for (const auto& r : records)
            if (r.speech_log_id && *r.speech_log_id != 0) runs.push_back(*r.speech_log_id);
        const auto priorities = history.latest_task_priorities(runs);
        std::vector<ActionItem> items;
        for (const auto& r : records) {
            ActionItem item{r.id, q(r.title), q(r.due), q(r.status), r.completed, QStringLiteral("medium")};
            if (r.speech_log_id && *r.speech_log_id != 0) {
                auto it = priorities.find(*r.speech_log_id);
                if (it != priorities.end()) item.priority = q(it->second);
            }
            items.push_back(std::move(item));
        }
        return {std::move(items), total};
    } catch (const std::exception& e) {
        log_exception(e, "reading the action items for the notes window");
        load_failure_ = QStringLiteral("The action items could not be read: ") + q(e.what());
    }
    return {{}, 0};
}

void ActionsTab::load_action_page(int page) {
    list_->clear();
    auto [items, total] = load_actions_from_db(page, services_.current_date_filter());
    position_.move_to(page, total);
    items_ = std::move(items);
    show_page(
        list_, items_, load_failure_.isEmpty() ? services_.empty_message(NotesList::actions) : load_failure_,
        *services_.icons,
        [this](const ActionItem& item) { create_action_item(item); }, [this] { update_action_pagination_display(); });
}

void ActionsTab::create_action_item(const ActionItem& item) {
    // The lambda keeps its own copy of the item, since items_ is replaced on the next load. The
    // cell has no parent until add_card puts it into the list's layout.
    auto* cell = new MenuCell([this, item](QPoint at) { show_context_menu(item, at); });
    cell->setObjectName(QStringLiteral("action_card"));
    auto* face = new CardFace(cell, 530, 70);
    auto* row = new QWidget(face);
    // Set before the badges are made: FaceLabel takes the colour behind its rounded face from its
    // parent, which is this row.
    set_background(row, QStringLiteral("#1a1a1a"));
    auto* h = box_layout<QHBoxLayout>(row, 0, 0);

    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("tick"));
    box->setChecked(item.completed);
    box->setFocusPolicy(Qt::NoFocus);
    // The box on the card's colour with a white tick; its rim (drawn from the window colour) is
    // kept light enough to be seen on the dark card.
    QPalette p = box->palette();
    for (auto role : {QPalette::Base, QPalette::Button}) p.setColor(role, QColor("#1a1a1a"));
    p.setColor(QPalette::Window, QColor("#c9d1d9"));
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) p.setColor(role, Qt::white);
    box->setPalette(p);
    // Only the user's clicks: the box is built already showing the stored state.
    connect(box, &QCheckBox::clicked, this, [this, item](bool ticked) { on_checkbox_change(item, ticked); });
    h->addWidget(box, 0, Qt::AlignVCenter);
    h->addSpacing(12);

    auto* title = new QLabel(breakable(cut_chars(item.title, kCardActionChars), kBreakRun));
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(ui_font(11));
    title->setStyleSheet(QStringLiteral("QLabel { color: %1; background: #1a1a1a; }")
                             .arg(item.completed ? QStringLiteral("#7f8c8d") : QStringLiteral("#ffffff")));
    title->setWordWrap(true);
    title->setMaximumWidth(300);
    // The title's place takes the free width; the text wraps at 300 pixels.
    auto* title_place = new QWidget(row);
    auto* th = new QHBoxLayout(title_place);
    th->setContentsMargins(0, 0, 0, 0);
    th->addWidget(title, 1);
    th->addStretch(0);
    h->addWidget(title_place, 1);
    h->addSpacing(12);

    const BadgeLook status = status_badge(item.status);
    auto* status_label = make_badge(row, status.text, status_badge_style(), status.fill);
    status_label->setObjectName(QStringLiteral("status"));
    const BadgeLook priority = priority_badge(item.priority);
    auto* priority_label = make_badge(row, priority.text, priority_badge_style(), priority.fill);
    priority_label->setObjectName(QStringLiteral("priority"));
    h->addWidget(status_label, 0, Qt::AlignVCenter);
    h->addSpacing(6);
    h->addWidget(priority_label, 0, Qt::AlignVCenter);

    add_card(list_->content_layout(), cell, 6, face, QMargins(16, 12, 16, 12), row);
}

void ActionsTab::set_status(int64_t id, const std::string& status, bool completed) {
    if (id) {
        if (auto failure = services_.db->update_action_status(id, status, completed))
            services_.tell(QStringLiteral("The action item was not changed: ") + q(*failure));
    }
    // The list shows what is stored, the old state when the change failed.
    refresh_action_list();
}

void ActionsTab::on_checkbox_change(ActionItem item, bool ticked) {
    item.status = ticked ? QStringLiteral("done") : QStringLiteral("todo");
    item.completed = ticked;
    set_status(item.id, item.status.toStdString(), ticked);
}

void ActionsTab::snooze_action(ActionItem item) {
    item.status = QStringLiteral("snoozed");
    item.completed = false;
    set_status(item.id, "snoozed", false);
}

void ActionsTab::unsnooze_action(ActionItem item) {
    item.status = QStringLiteral("todo");
    item.completed = false;
    set_status(item.id, "todo", false);
}

QMenu* ActionsTab::show_context_menu(const ActionItem& item, const QPoint& global_pos) {
    // The menu belongs to the tab and not to the card, so clearing the cards on a reload does not
    // delete it. popup returns at once, which is why the menu must delete itself on closing.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("action_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    menu->setFont(mono_font(8));
    menu->setStyleSheet(QStringLiteral("QMenu { background: #161b22; color: #ecf0f1; }"
                                       "QMenu::item:selected { background: #30363d; color: #ecf0f1; }"));
    if (is_snoozed(item.status))
        menu->addAction(QStringLiteral("Unsnooze (Move to To Do)"), this, [this, item] { unsnooze_action(item); });
    else
        menu->addAction(QStringLiteral("Snooze"), this, [this, item] { snooze_action(item); });
    menu->popup(global_pos);
    return menu;
}

void ActionsTab::update_action_pagination_display() {
    page_bar_->update_bar(position_.current, position_.total_pages, [this](int p) { load_action_page(p); });
}

}  // namespace zuvo
