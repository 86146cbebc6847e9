#include "gui/notes/dictation_tab.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <iostream>

#include "gui/notes/badge.h"
#include "gui/notes/notes_text.h"
#include "gui/notes/page_bars.h"
#include "gui/notes/page_sequence.h"
#include "gui/notes/scroll_area.h"
#include "gui/widgets.h"

namespace zuvo {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

DictationTab::DictationTab(QWidget* parent, TabServices services) : QWidget(parent), services_(std::move(services)) {
    set_background(this, QString::fromLatin1(COLOR_BG));
    auto* layout = box_layout<QVBoxLayout>(this, 0, 0);
    list_ = new ScrollArea(this, QString::fromLatin1(COLOR_BG));
    page_bar_ = new RightPageBar(this, QStringLiteral("#0d1117"));
    layout->addWidget(list_, 1);
    layout->addWidget(page_bar_);
}

int DictationTab::estimate_card_height(const QString& text) {
    const QFontMetrics metrics(ui_font(9));
    return log_card_height(
        text, [&](const QString& word) { return metrics.horizontalAdvance(word); }, metrics.lineSpacing());
}

void DictationTab::load_log_page(int page) {
    list_->clear();
    try {
        auto [rows, total] = services_.db->get_speech_paginated(page, kPageSize, services_.current_date_filter());
        position_.move_to(page, total);
        rows_ = std::move(rows);
    } catch (const std::exception& e) {
        std::cout << "Error fetching records: " << e.what() << std::endl;
        // The bar keeps the page it was on and offers no other.
        rows_.clear();
        position_.total_count = 0;
        position_.total_pages = 1;
    }
    show_page(
        list_, rows_, QStringLiteral("No speech logs found for this date"), *services_.icons,
        [this](const SpeechLogRow& row) { create_log_item(row); }, [this] { update_log_pagination_display(); });
}

void DictationTab::create_log_item(const SpeechLogRow& row) {
    const QString text = q(row.speech_text);
    auto* cell = new QWidget;
    cell->setObjectName(QStringLiteral("log_card"));
    auto* face = new CardFace(cell, 560, estimate_card_height(text));
    auto* content = new QWidget(face);
    set_background(content, QStringLiteral("#1a1a1a"));
    auto* v = box_layout<QVBoxLayout>(content, 0, 0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 4);
    auto* time = new QLabel(log_time_text(q(row.timestamp)), content);
    time->setObjectName(QStringLiteral("time"));
    time->setTextFormat(Qt::PlainText);
    time->setFont(ui_font(8));
    time->setStyleSheet(QStringLiteral("QLabel { color: #7f8c8d; background: #1a1a1a; }"));
    header->addWidget(time);
    header->addStretch(1);
    if (row.application_name && !row.application_name->empty()) {
        const QString apps = q(*row.application_name);
        auto* badge = make_badge(content, apps_badge_text(apps), apps_badge_style(), QStringLiteral("#21262d"),
                                 QStringLiteral("#c9d1d9"));
        badge->setObjectName(QStringLiteral("apps"));
        badge->setProperty("tip", QStringLiteral("Apps: ") + apps);
        create_tooltip(badge, QStringLiteral("Apps: ") + apps);
        header->addWidget(badge);
    }
    v->addLayout(header);

    auto* phrase = new QLabel(text, content);
    phrase->setObjectName(QStringLiteral("phrase"));
    phrase->setTextFormat(Qt::PlainText);
    phrase->setFont(ui_font(9));
    phrase->setStyleSheet(QStringLiteral("QLabel { color: #ecf0f1; background: #1a1a1a; }"));
    phrase->setWordWrap(true);
    phrase->setMaximumWidth(520 + 24);
    phrase->setContentsMargins(12, 0, 12, 8);
    phrase->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(phrase);

    add_card(list_->content_layout(), cell, 4, face, QMargins(12, 8, 12, 8), content);
}

void DictationTab::update_log_pagination_display() {
    page_bar_->update_bar(position_.current, position_.total_pages, position_.total_count,
                          [this](int p) { load_log_page(p); });
}

void DictationTab::update_logs_scroll_region() { list_->update_scroll_region(); }

}  // namespace zuvo
