/*
 * Builds the settings window and carries changes from its pages to the keyring and settings.ini.
 * save() takes the result of edited(), plans and checks it, and hands the plan to write(), which
 * does the keyring part before the file and then makes the result the new context_.current.
 * Closing compares edited() with the same context_.current to decide whether to ask. The pages
 * hold a reference to context_, so they see what a save stored there. SettingsWindowHolder follows
 * the window through a QPointer, as the window deletes itself once closed.
 */
#include "gui/settings/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <set>

#include "core/logger.h"
#include "core/settings_file.h"
#include "gui/settings/ai_notes_page.h"
#include "gui/settings/data_page.h"
#include "gui/settings/microphone_page.h"
#include "gui/settings/privacy_page.h"
#include "gui/settings/settings_page.h"
#include "gui/settings/shortcuts_page.h"
#include "gui/settings/speech_page.h"
#include "gui/settings/typing_page.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

namespace {

constexpr int kSettingsWindowWidth = 660;
constexpr int kSettingsWindowHeight = 500;
constexpr int kNavWidth = 150;

// Set on the window, so it reaches the inputs of all pages. The readOnly rule greys the fields
// that add_field() locks for an environment variable.
const char* kStyle =
    "QLineEdit, QComboBox { background-color: #1a1a1a; color: #ffffff; border: 1px solid #333333;"
    " border-radius: 6px; padding: 4px 8px; selection-background-color: #00ff9d; selection-color: #000000; }"
    "QLineEdit:focus, QComboBox:focus { border: 1px solid #00ff9d; }"
    "QLineEdit[readOnly=\"true\"] { color: #888888; }"
    "QComboBox QAbstractItemView { background-color: #1a1a1a; color: #ffffff;"
    " selection-background-color: #00ff9d; selection-color: #000000; }"
    "QCheckBox { color: #ffffff; }";

}  // namespace

// The order of the steps matters: context_ must be in place before the pages take a reference to
// it, and the keyring must have been tried before refresh_keyring_notice() words its text. The
// notice and the first show_section() come last because they use widgets made above them.
SettingsWindow::SettingsWindow(SettingsWindowContext context, QWidget* parent)
    // On top like Zuvo's other two windows: it would otherwise open behind the AI Notes window.
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), context_(std::move(context)) {
    setObjectName("settings_window");
    setWindowTitle("Zuvo Settings");
    // An accepted close destroys the object, so the window must be created with new, as
    // SettingsWindowHolder::open() does.
    setAttribute(Qt::WA_DeleteOnClose);
    set_background(this, COLOR_BG);
    setStyleSheet(kStyle);
    setFont(ui_font(10));
    if (context_.resource_dir) set_window_icon(this, *context_.resource_dir);
    resize(kSettingsWindowWidth, kSettingsWindowHeight);
    setMinimumSize(kSettingsWindowWidth, kSettingsWindowHeight);

    // keyring_reachable_ can become true only when keyring_ is set. save() passes the flag to
    // plan_save(), and write() then uses keyring_ without a null test.
    if (context_.make_keyring) keyring_ = context_.make_keyring();
    if (keyring_) {
        // One read tells whether a keyring answers here; "not found" is an answer.
        keyring_reachable_ = keyring_->read("speech_key").status != SecretResult::Status::unavailable;
    }

    auto* outer = box_layout<QVBoxLayout>(this, 16, 12);
    auto* body = new QHBoxLayout();
    body->setSpacing(16);
    outer->addLayout(body, 1);

    auto* nav = new QWidget(this);
    nav->setObjectName("settings_nav");
    nav->setFixedWidth(kNavWidth);
    auto* nav_layout = box_layout<QVBoxLayout>(nav, 0, 6);
    auto* title = settings_label(nav, "Settings", ui_font(14, true), COLOR_ACCENT);
    title->setObjectName("settings_title");
    nav_layout->addWidget(title);
    nav_layout->addSpacing(8);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName("settings_pages");
    // Labels and pages are made in the order of the table, so a section's position there is also
    // its index in pages_; show_section() counts on that.
    for (const auto& info : settings_sections()) {
        const SettingsSection section = info.section;
        auto* item = new PressableLabel([this, section] { show_section(section); }, info.title, nav);
        item->setObjectName(QString("nav_") + info.object_name);
        item->setFont(ui_font(11));
        set_text_color(item, COLOR_TEXT_GREY);
        nav_layout->addWidget(item);
        nav_[section] = item;
        SettingsPage* page = make_page(section);
        page_list_.push_back(page);
        pages_->addWidget(page);
    }
    nav_layout->addStretch(1);
    body->addWidget(nav);
    body->addWidget(pages_, 1);

    auto* keyring_row = new QHBoxLayout();
    keyring_notice_ = settings_label(this, "", ui_font(9), COLOR_TEXT_GREY);
    keyring_notice_->setObjectName("keyring_notice");
    keyring_row->addWidget(keyring_notice_, 1);
    move_keys_ = new RoundedButton(this, 150, 28, 14, "#333333", COLOR_TEXT_WHITE, "Move to keyring",
                                   [this] { move_keys_to_keyring(); }, ui_font(9, true));
    move_keys_->setObjectName("move_keys_button");
    keyring_row->addWidget(move_keys_);
    outer->addLayout(keyring_row);

    auto* bottom = new QHBoxLayout();
    status_ = settings_label(this, "", ui_font(9), COLOR_TEXT_GREY);
    status_->setObjectName("save_status");
    bottom->addWidget(status_, 1);
    auto* save_button = new RoundedButton(this, 110, 34, 17, COLOR_ACCENT, "black", "Save", [this] { save(); },
                                          ui_font(10, true));
    save_button->setObjectName("save_button");
    bottom->addWidget(save_button);
    outer->addLayout(bottom);

    // The keys of tabbed windows go through the sections; Ctrl+S saves.
    auto step = [this](int by) {
        const auto& sections = settings_sections();
        const int count = static_cast<int>(sections.size());
        int at = 0;
        while (at < count && sections[at].section != section_) ++at;
        // Adding count keeps the left side of the remainder from going negative. With seven
        // sections, a step of -1 from the first gives (0 - 1 + 7) % 7 = 6, the last one, and a
        // step of 1 from the last gives (6 + 1 + 7) % 7 = 0.
        show_section(sections[(at + by + count) % count].section);
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this), &QShortcut::activated, this,
            [step] { step(1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this), &QShortcut::activated, this,
            [step] { step(-1); });
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, [this] { save(); });

    refresh_keyring_notice();
    show_section(SettingsSection::Speech);
}

SettingsWindow::~SettingsWindow() {
    // The pages are deleted with the widget, after the context they refer to: the meter stops first.
    if (microphone_) microphone_->set_showing(false);
}

// speech_ is set when make_page() builds the Speech page, so this relies on that section being in
// the table.
void SettingsWindow::show_model_download() {
    show_section(SettingsSection::Speech);
    speech_->point_at_download();
}

// Three pages are also kept in members because the window calls them directly; the others are
// reached through page_list_ alone. The constructor asks for a page for each row of the table, so
// a section added there without a case here throws as soon as the window is built.
SettingsPage* SettingsWindow::make_page(SettingsSection section) {
    switch (section) {
        case SettingsSection::Speech: return speech_ = new SpeechPage(context_, this);
        case SettingsSection::Microphone: return microphone_ = new MicrophonePage(context_, this);
        case SettingsSection::Typing: return new TypingPage(context_, this);
        case SettingsSection::Shortcuts: return shortcuts_ = new ShortcutsPage(context_, this);
        case SettingsSection::AiNotes: return new AiNotesPage(context_, this);
        case SettingsSection::Privacy: return new PrivacyPage(context_, this);
        case SettingsSection::Data: return new DataPage(context_, this);
    }
    throw std::logic_error("a settings section without a page");
}

// Called on a change of section and when the window is shown. During construction isVisible() is
// still false, so choosing a section there cannot start the microphone.
void SettingsWindow::update_listening() {
    if (microphone_) microphone_->set_showing(section_ == SettingsSection::Microphone && isVisible());
}

void SettingsWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    update_listening();
}

void SettingsWindow::hideEvent(QHideEvent* e) {
    // Tells the page directly instead of asking update_listening(): a minimised window gets a hide
    // event although isVisible() still returns true for it.
    if (microphone_) microphone_->set_showing(false);
    QWidget::hideEvent(e);
}

void SettingsWindow::closeEvent(QCloseEvent* e) {
    // A second close while the question is open waits for its answer instead of asking again.
    if (asking_) {
        e->ignore();
        return;
    }
    // The fields are compared with the settings last saved, so a value that was edited and then
    // put back does not bring up the question.
    const std::vector<std::string> changed = changed_keys(context_.current, edited());
    if (changed.empty()) {
        QWidget::closeEvent(e);
        return;
    }
    QString names;
    for (const auto& key : changed) {
        const SettingInfo* row = setting_info(key);
        // A setting with a caption reads as caption and key, such as "Caption (key)"; one without
        // a row or a caption is named by its key alone, so no change is left out of the list.
        const QString shown = row && *row->label ? qs(row->label) + " (" + qs(key) + ")" : qs(key);
        names += (names.isEmpty() ? "" : ", ") + shown;
    }
    const QString question = "Save your changes before closing?\n\nChanged: " + names;
    // The dialog runs its own event loop, in which another close event can arrive; the flag is
    // what the test at the top sees then.
    asking_ = true;
    UnsavedAnswer answer = UnsavedAnswer::keep_open;
    if (context_.ask_unsaved) {
        answer = context_.ask_unsaved(question);
    } else {
        QMessageBox box(QMessageBox::Question, "Zuvo Settings", question,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setObjectName("unsaved_question");
        // Keeps the box from guessing the format, so the names and line breaks appear just as they
        // were put together.
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Save);
        const int pressed = box.exec();
        // Save and Discard are matched by name and any other result keeps the window open, so
        // dismissing the box loses nothing.
        answer = pressed == QMessageBox::Save      ? UnsavedAnswer::save
                 : pressed == QMessageBox::Discard ? UnsavedAnswer::discard
                                                   : UnsavedAnswer::keep_open;
    }
    asking_ = false;
    // A save that was refused keeps the window open with the reason on screen.
    if (answer == UnsavedAnswer::keep_open || (answer == UnsavedAnswer::save && !save())) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

// While a shortcut is being captured the window has grabbed the keyboard, so the keys arrive here
// and the Shortcuts page gets them first. It returns false when no capture is running, and the key
// then takes its usual way.
void SettingsWindow::keyPressEvent(QKeyEvent* e) {
    if (!shortcuts_ || !shortcuts_->key_pressed(e)) QWidget::keyPressEvent(e);
}

// Reads the file afresh each time, so the text and the button follow what the last save or move
// left there. If reading fails, in_file stays empty and no move is offered.
void SettingsWindow::refresh_keyring_notice() {
    std::set<std::string> in_file;
    try {
        in_file = secrets_in_file(read_settings_text(context_.settings_file));
    } catch (const std::exception&) {
    }
    // Drops the keys that an environment variable overrides, so they are not offered for moving.
    // erase() returns the next iterator, which is why the loop header has no step of its own.
    for (auto it = in_file.begin(); it != in_file.end();)
        it = environment_variable_for(*it, context_.env) ? in_file.erase(it) : std::next(it);
    QString text;
    if (!keyring_reachable_) {
        text = "No system keyring answers here: keys are kept in settings.ini, readable by you only.";
    } else if (!in_file.empty()) {
        QString names;
        for (const auto& k : in_file) names += (names.isEmpty() ? "" : ", ") + qs(k);
        text = "settings.ini holds " + names + ". Move into the system keyring?";
    } else {
        text = "Keys are kept in the system keyring.";
    }
    keyring_notice_->setText(text);
    move_keys_->setVisible(keyring_reachable_ && !in_file.empty());
}

// Starting from a copy of the current settings keeps the values that no page has a field for.
// Nothing is stored, so this can be called at any time, as closeEvent() does.
Settings SettingsWindow::edited() const {
    Settings s = context_.current;
    for (const SettingsPage* page : page_list_) page->edit(s);
    return s;
}

void SettingsWindow::set_status(const QString& text, bool error) {
    status_->setText(text);
    set_text_color(status_, error ? COLOR_RED : COLOR_ACCENT);
}

// Each early return comes before write(), so a failure up to there leaves both the keyring and the
// file as they were.
bool SettingsWindow::save() {
    const Settings after = edited();
    std::string text;
    try {
        text = read_settings_text(context_.settings_file);
    } catch (const std::exception& e) {
        set_status(QString("Nothing was saved: ") + e.what(), true);
        return false;
    }
    // The last flag separates the two users of plan_save(): false for an ordinary save, true for
    // move_keys_to_keyring().
    SaveRequest request{context_.current, after, text, keyring_reachable_, false};
    SavePlan plan = plan_save(request, context_.env);
    if (!plan.problems.empty()) {
        QString lines;
        for (const auto& p : plan.problems) lines += (lines.isEmpty() ? "" : "\n") + qs(p);
        set_status("Nothing was saved. " + lines, true);
        return false;
    }
    // Refusals that need no writing come before the keyring gets anything.
    try {
        // A trial on the text read above: an exception ends the save before write() touches the
        // keyring. A plan with nothing for the file skips it.
        if (!plan.file.empty()) check_settings_save(context_.settings_file, apply_settings_changes(text, plan.file));
    } catch (const std::exception& e) {
        set_status(QString("Nothing was saved: ") + e.what(), true);
        return false;
    }
    return write(plan, after);
}

// The keyring goes first because a key it refuses must still find its way into the file part of
// the plan. The loops run over `original` while keep_in_file_instead() changes the copy, so the
// list being walked stays as it is.
bool SettingsWindow::write(const SavePlan& original, const Settings& after) {
    SavePlan plan = original;
    std::vector<std::string> kept_in_file;
    for (const auto& [key, value] : original.keyring_writes) {
        SecretResult r = keyring_->write(key, value);
        if (!r.ok()) {
            log("The system keyring refused to store " + key + " (" + r.error + "); it is kept in settings.ini",
                "WARNING");
            keep_in_file_instead(plan, key, value);
            kept_in_file.push_back(key);
        }
    }
    for (const auto& key : original.keyring_removes) {
        SecretResult r = keyring_->remove(key);
        // A failed removal goes to the log and the save carries on; unlike a refused write, it
        // adds nothing to the file part.
        if (!r.ok()) log("The system keyring refused to remove " + key + " (" + r.error + ")", "WARNING");
    }
    try {
        // Applied to the file as it is now, under its lock: another save since the window read it
        // keeps its change.
        if (!plan.file.empty()) update_settings_file(context_.settings_file, plan.file);
    } catch (const std::exception& e) {
        // context_.current has not been touched yet, so edited fields still count as unsaved and
        // Save can be pressed again.
        set_status(QString("settings.ini could not be written: ") + e.what(), true);
        return false;
    }
    // From move_keys_to_keyring() `after` is context_.current itself, so this line can assign the
    // object to itself.
    context_.current = after;
    if (context_.on_saved) context_.on_saved(after);
    // Asks the adjusted plan, not the original, so a key that ended up in the file counts as a
    // change.
    QString message = plan.touches_anything() ? "Saved." : "Nothing changed.";
    if (!kept_in_file.empty()) {
        QString names;
        for (const auto& k : kept_in_file) names += (names.isEmpty() ? "" : ", ") + qs(k);
        message += " The keyring refused " + names + ": kept in settings.ini, readable by you only.";
    }
    set_status(message, false);
    refresh_keyring_notice();
    return true;
}

bool SettingsWindow::move_keys_to_keyring() {
    if (!keyring_reachable_) return false;
    std::string text;
    try {
        text = read_settings_text(context_.settings_file);
    } catch (const std::exception& e) {
        set_status(QString("Nothing was moved: ") + e.what(), true);
        return false;
    }
    // Before and after are the same settings, so edits not yet saved take no part in the move and
    // stay pending in the fields.
    SaveRequest request{context_.current, context_.current, text, true, true};
    return write(plan_save(request, context_.env), context_.current);
}

void SettingsWindow::show_section(SettingsSection section) {
    section_ = section;
    int index = 0;
    for (const auto& info : settings_sections()) {
        const bool active = info.section == section;
        QLabel* item = nav_[info.section];
        item->setFont(ui_font(11, active));
        set_text_color(item, active ? COLOR_ACCENT : COLOR_TEXT_GREY);
        // index counts the rows of the table and matches the order in which the constructor added
        // the pages.
        if (active) pages_->setCurrentIndex(index);
        ++index;
    }
    // The section's first field takes the keyboard, so it can be filled in at once.
    for (QWidget* w : pages_->currentWidget()->findChildren<QWidget*>()) {
        // isVisibleTo() tells whether the widget would show if its page did. isVisible() would be
        // false for every widget while the constructor chooses the first section, and none would
        // get the focus.
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w)) &&
            w->isVisibleTo(pages_->currentWidget()) && w->isEnabled()) {
            w->setFocus();
            break;
        }
    }
    // section_ was set at the top, so this starts listening on entering the Microphone section and
    // stops it on leaving.
    update_listening();
}

// make_context runs only when a window has to be built; one that is already open keeps its context
// and any unsaved edits. After a close the QPointer is null again, and the next call builds a new
// window.
SettingsWindow* SettingsWindowHolder::open(const std::function<SettingsWindowContext()>& make_context) {
    if (!window_) window_ = new SettingsWindow(make_context());
    window_->show();
    // show() alone would leave a minimised window minimised; this brings it back to its normal
    // state.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    return window_;
}

}  // namespace zuvo
