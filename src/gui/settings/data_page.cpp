/*
 * Shows facts about the store and the log, the field for how long phrases are kept, and two
 * switches that act by different routes. A click on the login switch goes straight to
 * set_autostart and is undone on the page if that throws, while the tray switch changes nothing
 * until edit copies it into the Settings. Reading and writing the login state both go through
 * session_env, so they look the session's folders up in the same way.
 */
#include "gui/settings/data_page.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>

#include "gui/autostart.h"
#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

DataPage::DataPage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::Data, context, parent) {
    // Without a data_facts callback the defaults stand in: the paths are empty, and the absent
    // size and counts show as "unknown".
    const DataFacts facts = context_.data_facts ? context_.data_facts() : DataFacts{};
    auto fact = [&](const char* name, const QString& caption, const QString& value) {
        auto* row = new QWidget(this);
        auto* h = box_layout<QHBoxLayout>(row, 0, 8);
        auto* c = settings_label(row, caption, ui_font(9, true), COLOR_TEXT_GREY);
        c->setFixedWidth(90);
        c->setWordWrap(false);
        h->addWidget(c);
        auto* v = settings_label(row, value, ui_font(9), COLOR_TEXT_WHITE);
        v->setObjectName(name);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(v, 1);
        layout()->addWidget(row);
    };
    auto count = [](const std::optional<int64_t>& n) { return n ? QString::number(*n) : QString("unknown"); };
    fact("data_store_path", "Store", QString::fromStdString(facts.store_path.string()));
    fact("data_log_path", "Log", QString::fromStdString(facts.log_path.string()));
    fact("data_store_size", "Size", facts.store_bytes ? qs(size_text(*facts.store_bytes)) : QString("unknown"));
    fact("data_rows", "Stored",
         count(facts.phrases) + " phrases, " + count(facts.summaries) + " summaries, " + count(facts.actions) +
             " action items");
    // The facts are captured by value because the local is gone by the time the button is pressed.
    auto* open = new RoundedButton(this, 130, 28, 14, "#333333", COLOR_TEXT_WHITE, "Open folder", [this, facts] {
        const std::filesystem::path& store = facts.store_path;
        // A store at "/a/b/x.db" opens "/a/b"; a path with no parent part is used as it stands.
        const std::filesystem::path folder = store.has_parent_path() ? store.parent_path() : store;
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
        if (context_.open_url)
            context_.open_url(url);
        else
            QDesktopServices::openUrl(url);
    }, ui_font(9, true));
    open->setObjectName("open_folder_button");
    layout()->addWidget(open);
    add_field("history_days");

    start_at_login_ = new QCheckBox("Start Zuvo at login", this);
    start_at_login_->setObjectName("start_at_login");
    start_at_login_->setFont(ui_font(9));
    start_at_login_->setChecked(autostart_enabled(session_env()));
    layout()->addWidget(start_at_login_);
    start_at_login_status_ = settings_label(this, "", ui_font(9), COLOR_RED);
    start_at_login_status_->setObjectName("start_at_login_status");
    start_at_login_status_->hide();
    layout()->addWidget(start_at_login_status_);
    // QCheckBox emits clicked for the user's action and not for setChecked, so setting the box
    // from code never writes or removes the login file.
    connect(start_at_login_, &QCheckBox::clicked, this, [this](bool on) { set_start_at_login(on); });

    close_to_tray_ = new QCheckBox(setting_info("close_to_tray")->label, this);
    close_to_tray_->setObjectName("close_to_tray");
    close_to_tray_->setFont(ui_font(9));
    close_to_tray_->setChecked(context_.current.close_to_tray_on());
    // A value fixed by the environment only shows; edit tests the same enabled state and then
    // leaves the setting alone.
    if (environment_variable_for("close_to_tray", context_.env)) close_to_tray_->setEnabled(false);
    layout()->addWidget(close_to_tray_);
    finish();
}

// The returned lookup holds its own copy of the window's lookup, so it does not depend on the page
// staying alive.
EnvLookup DataPage::session_env() const {
    // The window's own lookup first (tests give one), the process's for what it does not hold:
    // the session's folders are the process's.
    return [env = context_.env](const std::string& name) {
        auto value = env(name);
        return value ? value : process_env()(name);
    };
}

void DataPage::set_start_at_login(bool on) {
    try {
        set_autostart(on, executable_path(), session_env());
        // A success also takes away the reason left by an earlier failed try.
        start_at_login_status_->hide();
    } catch (const std::exception& e) {
        QSignalBlocker quiet(start_at_login_);
        // The state is read again instead of flipping `on`, so the box shows what is really there
        // after the failure.
        start_at_login_->setChecked(autostart_enabled(session_env()));
        start_at_login_status_->setText(QString::fromStdString(e.what()));
        start_at_login_status_->show();
    }
}

// Only a real change of the tray choice is written: if the saved text already counts as on and the
// box is still ticked, that text stays, and unticking it writes "off".
void DataPage::edit(Settings& s) const {
    SettingsPage::edit(s);
    if (!close_to_tray_->isEnabled()) return;
    // An unchanged choice keeps the user's own spelling of it.
    if (close_to_tray_->isChecked() != context_.current.close_to_tray_on())
        s.close_to_tray = close_to_tray_->isChecked() ? "on" : "off";
}

}  // namespace zuvo
