#include "gui/settings/data_page.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>

#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

DataPage::DataPage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::Data, context, parent) {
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
    auto* open = new RoundedButton(this, 130, 28, 14, "#333333", COLOR_TEXT_WHITE, "Open folder", [this, facts] {
        const std::filesystem::path& store = facts.store_path;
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
    finish();
}

}  // namespace zuvo
