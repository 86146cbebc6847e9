/*
 * Lists the four global shortcuts and changes one by listening for its keys. A Change button calls
 * begin_capture(), which makes the window grab the keyboard; the window then passes key presses to
 * key_pressed() until capturing_ is cleared, and a usable combination goes on to finish_capture().
 * That offers it to the running program, writes it to settings.ini and puts it into
 * context_.current, all without the Save button, so closing the window does not report it as
 * unsaved.
 */
#include "gui/settings/shortcuts_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#include "core/settings_file.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/shortcut_capture.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "platform/hotkeys.h"

namespace zuvo {

namespace {
// The position in this array is the shortcut's number everywhere: in shortcut_labels_, in
// capturing_ and in the array given to change_shortcuts, which expects this order. Each name needs
// a row in the settings table, as the constructor uses setting_info() without a null test.
const char* const kShortcutKeys[4] = {"shortcut_toggle", "shortcut_window", "shortcut_quit", "shortcut_push_to_talk"};
constexpr int kPushToTalk = 3;  // the one shortcut that may be none
}  // namespace

ShortcutsPage::ShortcutsPage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::Shortcuts, context, parent) {
    for (int i = 0; i < 4; ++i) {
        auto* row = new QWidget(this);
        set_background_role_color(row, COLOR_CARD);
        auto* h = box_layout<QHBoxLayout>(row, 0, 8);
        h->addWidget(settings_label(row, setting_info(kShortcutKeys[i])->label, ui_font(10), COLOR_TEXT_WHITE), 1);
        auto* keys = settings_label(row, "", ui_font(10, true), COLOR_ACCENT);
        // A combination stays on one line; the caption beside it takes the spare width and may
        // wrap.
        keys->setWordWrap(false);
        keys->setObjectName(kShortcutKeys[i]);
        shortcut_labels_[i] = keys;
        h->addWidget(keys);
        auto* change = new RoundedButton(row, 80, 28, 14, "#333333", COLOR_TEXT_WHITE, "Change",
                                         [this, i] { begin_capture(i); }, ui_font(9, true));
        change->setObjectName(QString("change_") + kShortcutKeys[i]);
        // The variable would win over a new combination, so no capture can be started for this
        // row.
        if (environment_variable_for(kShortcutKeys[i], context_.env)) change->setEnabled(false);
        h->addWidget(change);
        layout()->addWidget(row);
    }
    shortcut_status_ = settings_label(this, "Press Change, then the new combination (Esc cancels; Backspace sets push "
                                            "to talk to none).", ui_font(9),
                                      COLOR_TEXT_GREY);
    shortcut_status_->setObjectName("shortcut_status");
    layout()->addWidget(shortcut_status_);
    show_shortcuts();
    finish();
}

// Redraws all rows from context_.current, so after a cancel or a refusal the old combination comes
// back by itself. A stored text that cannot be parsed is shown as it is.
void ShortcutsPage::show_shortcuts() {
    for (int i = 0; i < 4; ++i) {
        const std::string combination = context_.current.get(kShortcutKeys[i]).value_or("");
        QString text;
        if (combination.empty()) {
            text = "none";
        } else {
            try {
                text = qs(display_name(parse_combination(combination)));
            } catch (const std::exception&) {
                text = qs(combination);
            }
        }
        shortcut_labels_[i]->setText(capturing_ == i ? QString("Press keys...") : text);
    }
}

// Pressing Change on another row during a capture moves the capture there, and the redraw gives
// the first row its combination back.
void ShortcutsPage::begin_capture(int which) {
    capturing_ = which;
    show_shortcuts();
    set_text_color(shortcut_status_, COLOR_TEXT_GREY);
    shortcut_status_->setText("Press the new combination (Esc cancels).");
    // The window takes the keys, whatever has the focus in it.
    QWidget* w = window();
    w->activateWindow();
    w->setFocus();
    // Each way out of a capture in key_pressed() must release this grab, or the window would go on
    // taking the keys.
    w->grabKeyboard();
}

// Returns true for each key during a capture, used or not, so that the window does not handle it
// as well.
bool ShortcutsPage::key_pressed(QKeyEvent* e) {
    if (!capturing_) return false;
    QWidget* w = window();
    if (e->key() == Qt::Key_Escape) {
        capturing_.reset();
        w->releaseKeyboard();
        shortcut_status_->setText("Nothing changed.");
        show_shortcuts();
        return true;
    }
    // Only push to talk may be emptied. For the other shortcuts a plain Backspace goes on to
    // capture_shortcut(), which refuses it for want of a modifier.
    if (capturing_ == kPushToTalk && e->key() == Qt::Key_Backspace && e->modifiers() == Qt::NoModifier) {
        w->releaseKeyboard();
        finish_capture("");
        return true;
    }
    const CapturedShortcut captured = capture_shortcut(e->key(), e->modifiers());
    // A modifier alone keeps the grab. Pressing Ctrl and then K comes here twice: the first press
    // waits, the second gives "ctrl+k".
    if (captured.waiting()) return true;
    w->releaseKeyboard();
    if (!captured.combination) {
        capturing_.reset();
        set_text_color(shortcut_status_, COLOR_RED);
        shortcut_status_->setText(qs(captured.refusal));
        show_shortcuts();
        return true;
    }
    finish_capture(*captured.combination);
    return true;
}

// capturing_ must be set on entry, as it is read without a test, and the caller has already
// released the keyboard. An empty combination means none.
void ShortcutsPage::finish_capture(const std::string& combination) {
    const int which = *capturing_;
    capturing_.reset();
    std::array<std::string, 4> next;
    for (int i = 0; i < 4; ++i) next[i] = context_.current.get(kShortcutKeys[i]).value_or("");
    next[which] = combination;
    for (int i = 0; i < 4; ++i) {
        // An empty combination is never a duplicate. If one action has "ctrl+alt+k" and the same
        // keys are pressed for another, the change stops here, before the program or the file
        // hears of it.
        if (i != which && !combination.empty() && next[i] == combination) {
            set_text_color(shortcut_status_, COLOR_RED);
            shortcut_status_->setText("That combination is already the shortcut for another action.");
            show_shortcuts();
            return;
        }
    }
    // The callback takes all four shortcuts at once, which is why `next` also holds the three that
    // do not change.
    if (context_.change_shortcuts) {
        if (auto refusal = context_.change_shortcuts(next)) {
            set_text_color(shortcut_status_, COLOR_RED);
            shortcut_status_->setText("Refused: " + qs(*refusal) + " The shortcut before stays.");
            show_shortcuts();
            return;
        }
    }
    // Taken: written at once, like a save of this one setting.
    bool written = true;
    try {
        update_settings_file(context_.settings_file, {{kShortcutKeys[which], combination}});
    } catch (const std::exception& e) {
        written = false;
        set_text_color(shortcut_status_, COLOR_RED);
        shortcut_status_->setText(QString("In use now, but settings.ini could not be written: ") + e.what());
    }
    // Runs after a failed write too, so the page and on_saved() go on with the new combination;
    // the error text stays because the success message depends on `written`.
    context_.current.set(kShortcutKeys[which], combination);
    if (context_.on_saved) context_.on_saved(context_.current);
    if (written) {
        set_text_color(shortcut_status_, COLOR_ACCENT);
        shortcut_status_->setText("Shortcut changed and saved.");
    }
    show_shortcuts();
}

}  // namespace zuvo
