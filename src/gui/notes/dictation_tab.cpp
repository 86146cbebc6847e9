/*
 * Shows one page of stored phrases as cards and lets the user narrow them by application. Every
 * reload goes through load_log_page: current_query gathers the search words, the day and the
 * application, the history store returns the rows with their total, and show_page receives them
 * with the callbacks that build a card and update the page bar. The page bar, the application box
 * and a deletion all lead back to load_log_page, which replaces rows_ and position_ together.
 * Errors from the store are caught where it is called and logged.
 */
#include "gui/notes/dictation_tab.h"

#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>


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

const QString kAllApplications = QStringLiteral("All applications");
// The most characters of the applications list a tip shows.
constexpr qsizetype kTipChars = 300;

}  // namespace

// Sets up the controls and the application names but reads no phrases; the first cards come with
// the first load_log_page call.
DictationTab::DictationTab(QWidget* parent, TabServices services) : QWidget(parent), services_(std::move(services)) {
    set_background(this, QString::fromLatin1(COLOR_BG));
    auto* layout = box_layout<QVBoxLayout>(this, 0, 0);
    list_ = new ScrollArea(this, QString::fromLatin1(COLOR_BG));
    page_bar_ = new RightPageBar(this, QStringLiteral("#0d1117"));
    app_filter_ = new QComboBox(this);
    app_filter_->setObjectName(QStringLiteral("app_filter"));
    app_filter_->setFont(ui_font(9));
    app_filter_->setFixedHeight(28);
    app_filter_->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid #222222; "
                                              "border-radius: 8px; padding: 0 10px; }"
                                              "QComboBox::drop-down { border: none; width: 22px; }"
                                              "QComboBox QAbstractItemView { background: %1; color: %2; "
                                              "selection-background-color: #30363d; }")
                                   .arg(QString::fromLatin1(COLOR_CARD), QString::fromLatin1(COLOR_TEXT_GREY)));
    app_filter_->addItem(kAllApplications);
    auto* filter_row = new QHBoxLayout;
    filter_row->setContentsMargins(12, 0, 12, 6);
    filter_row->addWidget(app_filter_);
    filter_row->addStretch(1);
    layout->addLayout(filter_row);
    layout->addWidget(list_, 1);
    layout->addWidget(page_bar_);
    refresh_applications();
    // Connected last, because adding the first entry to an empty box already changes its current
    // index and would load a page in the middle of construction.
    connect(app_filter_, &QComboBox::currentIndexChanged, this, [this] { load_log_page(1); });
}

// Rebuilds the box from the store and keeps the user's choice by its text, since positions can
// shift when names come or go. If reading fails, names stays empty and the first entry alone is
// offered.
void DictationTab::refresh_applications() {
    std::vector<std::string> names;
    try {
        names = services_.history().applications();
    } catch (const std::exception& e) {
        // The list below says what failed: the same store gives it its phrases.
        log_exception(e, "reading the applications for the notes window");
    }
    const QString chosen = app_filter_->currentText();
    // Blocks the box's signals until the function returns; otherwise clearing and refilling would
    // change the index and set off load_log_page(1). It also means that the phrases are not
    // reloaded from here.
    QSignalBlocker quiet(app_filter_);
    app_filter_->clear();
    app_filter_->addItem(kAllApplications);
    for (const auto& n : names) app_filter_->addItem(q(n));
    const int again = app_filter_->findText(chosen);
    // findText gives -1 for a name that is no longer stored, and the choice then falls back to
    // entry 0, all applications.
    app_filter_->setCurrentIndex(again < 0 ? 0 : again);
}

std::optional<std::string> DictationTab::application_filter() const {
    // Entry 0 stands for no filter and a box without a selection has index -1, so both give
    // nullopt.
    if (app_filter_->currentIndex() <= 0) return std::nullopt;
    return app_filter_->currentText().toStdString();
}

PhraseQuery DictationTab::current_query() const {
    PhraseQuery query;
    query.words = services_.current_search();
    query.prefix_last = services_.search_prefix();
    // Both ends take the same date, so a chosen day such as 2024-05-03 becomes a range from that
    // day to itself.
    query.from = query.to = services_.current_date_filter();
    query.application = application_filter();
    return query;
}

// The font has to match the one create_log_item gives the phrase label, or the estimated lines
// will not fit the drawn ones.
int DictationTab::estimate_card_height(const QString& text) {
    const QFontMetrics metrics(ui_font(9));
    return log_card_height(
        text, [&](const QString& word) { return metrics.horizontalAdvance(word); }, metrics.lineSpacing());
}

void DictationTab::load_log_page(int page) {
    list_->clear();
    try {
        load_failure_.clear();
        // position_ and rows_ change after the query has succeeded; a throw goes straight to the
        // handler, which sets them to an empty result.
        auto [rows, total] = services_.history().phrases(current_query(), page, kPageSize);
        position_.move_to(page, total);
        rows_ = std::move(rows);
    } catch (const std::exception& e) {
        log_exception(e, "reading the phrases for the notes window");
        load_failure_ = QStringLiteral("The phrases could not be read: ") + q(e.what());
        // The bar keeps the page it was on and offers no other.
        rows_.clear();
        position_.total_count = 0;
        position_.total_pages = 1;
    }
    // After a failure rows_ is empty and load_failure_ takes the place of the usual empty text. It
    // is cleared at the start of each load so that an old error does not hide that text later.
    show_page(
        list_, rows_, load_failure_.isEmpty() ? services_.empty_message(NotesList::phrases) : load_failure_,
        *services_.icons,
        [this](const SpeechLogRow& row) { create_log_item(row); }, [this] { update_log_pagination_display(); });
}

void DictationTab::create_log_item(const SpeechLogRow& row) {
    // A phrase of any length: the card shows its start, Copy gives the whole of it.
    const QString text = breakable(cut_chars(q(row.speech_text), kCardPhraseChars), kBreakRun);
    // The cell keeps its own copy of the row, because rows_ is replaced by the next load.
    auto* cell = new MenuCell([this, row](QPoint at) { show_context_menu(row, at); });
    cell->setObjectName(QStringLiteral("log_card"));
    // The height is estimated from the shortened, breakable text that the label shows, not from
    // the stored phrase.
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
        // Window names are chosen by any program: the tip shows them as plain text (see
        // create_tooltip), and only so much of them as fits a tip.
        const QString tip = QStringLiteral("Apps: ") + cut_chars(apps, kTipChars);
        badge->setProperty("tip", tip);
        create_tooltip(badge, tip);
        header->addWidget(badge);
    }
    v->addLayout(header);

    auto* phrase = new QLabel(content);
    phrase->setObjectName(QStringLiteral("phrase"));
    const std::string search = services_.current_search();
    if (search.empty()) {
        phrase->setTextFormat(Qt::PlainText);
        phrase->setText(text);
    } else {
        // Escaped first, then the found words wrapped: the phrase itself never reads as markup.
        phrase->setTextFormat(Qt::RichText);
        phrase->setText(marked_html(text, q(search), services_.search_prefix(),
                                    QStringLiteral("background-color: %1; color: %2;")
                                        .arg(QString::fromLatin1(COLOR_ACCENT), QString::fromLatin1(COLOR_BG))));
    }
    phrase->setFont(ui_font(9));
    phrase->setStyleSheet(QStringLiteral("QLabel { color: #ecf0f1; background: #1a1a1a; }"));
    phrase->setWordWrap(true);
    // The side margins count towards the label's width: 544 less 12 on the left and 12 on the
    // right leaves 520 pixels for the text.
    phrase->setMaximumWidth(520 + 24);
    phrase->setContentsMargins(12, 0, 12, 8);
    phrase->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(phrase);

    add_card(list_->content_layout(), cell, 4, face, QMargins(12, 8, 12, 8), content);
}

// popup returns at once, so the actions run after this function has ended; they capture the row by
// value because the reference may no longer be valid by then. Closing the menu deletes it, so a
// caller must not use the returned pointer beyond that.
QMenu* DictationTab::show_context_menu(const SpeechLogRow& row, const QPoint& global_pos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("phrase_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(mono_font(8));
    menu->setStyleSheet(QStringLiteral("QMenu { background: #161b22; color: #ecf0f1; }"
                                       "QMenu::item:selected { background: #30363d; color: #ecf0f1; }"));
    menu->addAction(QStringLiteral("Copy"), this, [this, row] { copy_phrase(row); });
    menu->addAction(QStringLiteral("Delete"), this, [this, row] { delete_phrase(row); });
    menu->popup(global_pos);
    return menu;
}

void DictationTab::copy_phrase(const SpeechLogRow& row) {
    // Takes the stored text, without the cut and the break points put in for the card.
    QGuiApplication::clipboard()->setText(q(row.speech_text));
}

void DictationTab::delete_phrase(const SpeechLogRow& row) {
    // Cut by words first and then by characters, so that a phrase with few spaces still gives a
    // short question.
    const QString question = QStringLiteral("Delete this phrase for good?\n\n\"%1\"\n\nSummaries and action items "
                                            "drawn from it stay.")
                                 .arg(cut_chars(cut_words(q(row.speech_text), 20), kCardPreviewChars));
    // Without a confirm callback the deletion goes ahead unasked.
    if (services_.confirm && !services_.confirm(question)) return;
    try {
        services_.history().delete_phrase(row.id);
    } catch (const std::exception& e) {
        log_exception(e, "deleting a phrase");
        services_.tell(QStringLiteral("The phrase was not deleted: ") + q(e.what()));
    }
    // The same page when it still has rows, else the one before.
    const int64_t left = position_.total_count - 1;
    // Rounds up to whole pages, with 1 as the least. At ten to a page, deleting the only phrase on
    // page 3 of 21 leaves 20: (20 + 9) / 10 = 2, so page 2 is loaded. Deleting the last phrase of
    // all gives 0, raised to 1.
    const int last_page = std::max(1, static_cast<int>((left + kPageSize - 1) / kPageSize));
    load_log_page(std::min(position_.current, last_page));
}

void DictationTab::update_log_pagination_display() {
    page_bar_->update_bar(position_.current, position_.total_pages, position_.total_count,
                          [this](int p) { load_log_page(p); });
}

void DictationTab::update_logs_scroll_region() { list_->update_scroll_region(); }

}  // namespace zuvo
