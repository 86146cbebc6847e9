/*
 * Builds the card that a settings section shows and moves the text of its fields to and from a
 * Settings value. The constructor makes the heading, a page then adds its rows, and finish()
 * closes the column. Fields are filled from context_.current once, when they are built; edit()
 * later copies their trimmed text into the Settings it is given and leaves context_.current alone.
 * field_text() and edit() find the fields through fields_, by setting key.
 */
#include "gui/settings/settings_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QLabel* settings_label(QWidget* parent, const QString& text, const QFont& font, const QString& color) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    set_text_color(l, color);
    l->setWordWrap(true);
    return l;
}

SettingsPage::SettingsPage(SettingsSection section, SettingsWindowContext& context, QWidget* parent)
    : QFrame(parent), context_(context), section_(section) {
    // The result is dereferenced without a test for end(), so `section` must have a row in
    // settings_sections().
    const auto& info = *std::find_if(settings_sections().begin(), settings_sections().end(),
                                     [&](const SectionInfo& i) { return i.section == section; });
    setObjectName(info.object_name);
    // The selector names this one object because QLabel is a QFrame too: a bare QFrame rule would
    // give every label on the card its own background and round corners.
    setStyleSheet(QString("QFrame#%1 { background-color: %2; border-radius: 14px; }").arg(info.object_name, COLOR_CARD));
    set_background_role_color(this, COLOR_CARD);
    box_layout<QVBoxLayout>(this, 20, 8);
    auto* heading = settings_label(this, info.title, ui_font(12, true), COLOR_TEXT_WHITE);
    heading->setObjectName(QString(info.object_name) + "_heading");
    layout()->addWidget(heading);
}

// The stretch takes the spare height, so the rows stay together at the top; a row added after this
// call would land below the gap.
void SettingsPage::finish() { static_cast<QVBoxLayout*>(layout())->addStretch(1); }

void SettingsPage::add_label(const QString& text, const QFont& font, const QString& color) {
    layout()->addWidget(settings_label(this, text, font, color));
}

// A key that the settings table does not know still gets a field, with an empty caption and no
// hint.
QLineEdit* SettingsPage::add_field(const std::string& key) {
    const SettingInfo* setting = setting_info(key);
    auto* row = new QWidget(this);
    row->setObjectName(qs("row_" + key));
    auto* layout = box_layout<QVBoxLayout>(row, 0, 3);
    layout->addWidget(settings_label(row, setting ? setting->label : "", ui_font(9, true), COLOR_TEXT_GREY));
    auto* edit = new QLineEdit(row);
    edit->setObjectName(qs(key));
    edit->setFont(ui_font(10));
    if (setting && setting->secret()) edit->setEchoMode(QLineEdit::Password);
    edit->setText(qs(context_.current.get(key).value_or("")));
    if (setting && *setting->hint) edit->setPlaceholderText(setting->hint);
    layout->addWidget(edit);
    // edit() makes the same lookup and skips the key, so the text of a locked field never goes
    // back into the settings.
    if (auto variable = environment_variable_for(key, context_.env)) {
        edit->setReadOnly(true);
        auto* note = settings_label(row, qs("Set by the environment variable " + *variable + ", which wins over this window."),
                                    ui_font(8), COLOR_TEXT_GREY);
        note->setObjectName(qs("env_" + key));
        layout->addWidget(note);
    }
    this->layout()->addWidget(row);
    fields_[key] = edit;
    field_rows_[key] = row;
    return edit;
}

void SettingsPage::add_check(const std::string& name, std::function<std::function<ServiceCheck()>()> prepare) {
    auto* row = new QWidget(this);
    row->setObjectName(qs("row_" + name));
    // The button's corners take the colour of what it sits on.
    set_background_role_color(row, COLOR_CARD);
    auto* layout = box_layout<QHBoxLayout>(row, 0, 10);
    auto* result = settings_label(row, "", ui_font(9), COLOR_TEXT_GREY);
    result->setObjectName(qs(name + "_result"));
    auto* button = new RoundedButton(row, 80, 28, 14, "#333333", COLOR_TEXT_WHITE, "Check", {}, ui_font(9, true));
    button->setObjectName(qs(name));
    QPointer<QLabel> shown = result;
    // The command keeps the label through a QPointer and its own copy of `prepare`. Each press
    // calls `prepare` again, so the check uses what the fields hold at that moment.
    button->command = [shown, prepare] {
        if (!shown) return;
        shown->setText("Checking...");
        set_text_color(shown, COLOR_TEXT_GREY);
        // The answer reaches the label on the UI thread, if the window is still there.
        run_check_in_background(prepare(), [shown, app = QPointer<QCoreApplication>(QCoreApplication::instance())](
                                                const ServiceCheck& answer) {
            if (!app) return;
            // Queued on the application object, the inner function runs in that object's thread.
            // The label is tested there and not before queueing, because the window can close
            // while the call waits.
            QMetaObject::invokeMethod(app, [shown, answer] {
                if (!shown) return;
                shown->setText(qs(answer.text));
                set_text_color(shown, answer.accepted ? COLOR_ACCENT : COLOR_RED);
            }, Qt::QueuedConnection);
        });
    };
    layout->addWidget(button);
    layout->addWidget(result, 1);
    this->layout()->addWidget(row);
    field_rows_[name] = row;
}

// An unknown key and an empty field both give an empty string, so a caller cannot tell them apart.
std::string SettingsPage::field_text(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? std::string() : it->second->text().trimmed().toStdString();
}

// Sets each field that no variable overrides, changed or not; finding the differences is left to
// the caller. A cleared field sets an empty string.
void SettingsPage::edit(Settings& s) const {
    for (const auto& [key, edit] : fields_) {
        if (environment_variable_for(key, context_.env)) continue;
        s.set(key, edit->text().trimmed().toStdString());
    }
}

}  // namespace zuvo
