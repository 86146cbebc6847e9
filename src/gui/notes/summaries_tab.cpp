/*
 * Shows the summaries one page at a time as cards, and swaps the list for a detail view when a
 * card is pressed. A page load queries the history, records the position, fills the list and
 * rebuilds the page bar, whose buttons start the next load. Opening a detail view splits the
 * description into pieces: the first ones are built at once, later ones as the scroll bar moves.
 * The waiting text, the offset into it and the layout that receives the pieces are shared by the
 * methods that fill the detail view, so they are reset together before each new summary.
 */
#include "gui/notes/summaries_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>


#include "core/logger.h"
#include "gui/notes/badge.h"
#include "gui/notes/notes_text.h"
#include "gui/notes/page_bars.h"
#include "gui/notes/page_sequence.h"
#include "gui/notes/scroll_area.h"
#include "gui/widgets.h"

namespace zuvo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A label whose text never changes: its height for a width is worked out once, not on every
// layout pass (a long description is many such labels).
class FixedTextLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Remembers the height for the last width asked. The cache is keyed on the width alone, so
    // font, wrapping and text must be set before a layout first asks; a later change would keep
    // the old height.
    int heightForWidth(int w) const override {
        if (w != cached_width_) {
            cached_width_ = w;
            cached_height_ = QLabel::heightForWidth(w);
        }
        return cached_height_;
    }

private:
    // No real width is -1, so the first request is measured.
    mutable int cached_width_ = -1;
    mutable int cached_height_ = 0;
};

// Long words get break opportunities: one word wider than the text column would otherwise widen
// the card past the window.
QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, const QString& color, int wrap) {
    auto* l = new FixedTextLabel(breakable(text, kBreakRun), parent);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: #1a1a1a; }").arg(color));
    l->setTextFormat(Qt::PlainText);  // stored text is shown as it is, never as markup
    l->setWordWrap(true);
    // The label may be narrower than `wrap` but never wider; longer lines wrap instead of widening
    // the card.
    l->setMaximumWidth(wrap);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The detail card: a rounded face made again at the card's size.
class DetailCard : public QWidget {
public:
    // The card keeps a pointer to the pixmap, not a copy, so that pixmap has to outlive its use
    // here. Starting with a 600 x 500 face gives painting something to draw before the first
    // resize.
    explicit DetailCard(QWidget* parent) : QWidget(parent) { face_ = &make(600, 500); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        // A width or height of 0 or 1 keeps the previous face, since such a size leaves no room
        // for a rounded one.
        if (e->size().width() > 1 && e->size().height() > 1) face_ = &make(e->size().width(), e->size().height());
        QWidget::resizeEvent(e);
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, *face_); }

private:
    static const QPixmap& make(int w, int h) {
        return GraphicsHelper::create_rounded_rect_image(w, h, 8, QStringLiteral("#1a1a1a"), QStringLiteral("#000000"));
    }
    const QPixmap* face_;
};

// "← Back": a rounded face with its text.
FaceLabel* back_control(QWidget* parent, std::function<void()> command) {
    // The command goes to the pressable wrapper; the remaining arguments are forwarded to the
    // face's own constructor.
    auto* back = new Pressable<FaceLabel>(std::move(command), parent, 70, 28, 11, QStringLiteral("#21262d"),
                                          QStringLiteral("← Back"), QStringLiteral("#ffffff"), ui_font(8, true));
    back->setObjectName(QStringLiteral("back"));
    return back;
}

}  // namespace

SummariesTab::SummariesTab(QWidget* parent, TabServices services) : QWidget(parent), services_(std::move(services)) {
    set_background(this, QString::fromLatin1(COLOR_BG));
    auto* layout = box_layout<QVBoxLayout>(this, 0, 0);

    list_container_ = new QWidget(this);
    set_background(list_container_, QString::fromLatin1(COLOR_BG));
    auto* lv = box_layout<QVBoxLayout>(list_container_, 0, 0);
    list_ = new ScrollArea(list_container_, QString::fromLatin1(COLOR_BG));
    page_bar_ = new RightPageBar(list_container_, QStringLiteral("#161b22"));
    // The list takes the spare height, while the page bar keeps only what it needs.
    lv->addWidget(list_, 1);
    lv->addWidget(page_bar_);
    layout->addWidget(list_container_, 1);

    detail_view_ = new QWidget(this);
    detail_view_->setObjectName(QStringLiteral("detail_view"));
    set_background(detail_view_, QString::fromLatin1(COLOR_BG));
    auto* dv = new QVBoxLayout(detail_view_);
    dv->setContentsMargins(4, 4, 4, 4);
    auto* container = new QWidget(detail_view_);
    set_background(container, QStringLiteral("#000000"));
    auto* cv = new QVBoxLayout(container);
    cv->setContentsMargins(8, 8, 8, 8);
    auto* card = new DetailCard(container);
    auto* card_layout = new QVBoxLayout(card);
    // Just inside the rounded corners, so that they show.
    card_layout->setContentsMargins(4, 4, 4, 4);
    detail_area_ = new ScrollArea(card, QStringLiteral("#1a1a1a"));
    card_layout->addWidget(detail_area_);
    detail_area_->content_layout()->setContentsMargins(24, 24, 24, 24);
    cv->addWidget(card);
    dv->addWidget(container);
    layout->addWidget(detail_view_, 1);
    // List and detail view share one layout with equal stretch, so hiding one gives its whole
    // space to the other. The tab starts on the list.
    detail_view_->hide();
    connect(detail_area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { show_more_if_near_end(); });
}

// Reads one page. A standard exception is logged and turned into a message plus an empty page with
// a total of 0, so the caller needs no error path of its own. The message is cleared first, so a
// failure does not linger after a later load succeeds.
Page<TaskRecord> SummariesTab::load_tasks_from_db(int page, const std::optional<std::string>& date_filter) {
    load_failure_.clear();
    try {
        ItemQuery query{services_.current_search(), services_.search_prefix(), date_filter, std::nullopt};
        return services_.history().summaries(query, page, kPageSize);
    } catch (const std::exception& e) {
        log_exception(e, "reading the summaries for the notes window");
        load_failure_ = QStringLiteral("The summaries could not be read: ") + q(e.what());
    }
    return {{}, 0};
}

void SummariesTab::load_task_page(int page) {
    list_->clear();
    auto [rows, total] = load_tasks_from_db(page, services_.current_date_filter());
    // The position must be set before the page is shown, because rebuilding the page bar reads it.
    // With 23 summaries the total becomes 3 pages; a failed read counts 0 and gives 1.
    position_.move_to(page, total);
    summaries_ = std::move(rows);
    // A failed read has no rows, so its message takes the place of the usual empty-list text.
    show_page(
        list_, summaries_, load_failure_.isEmpty() ? services_.empty_message(NotesList::summaries) : load_failure_,
        *services_.icons,
        [this](const TaskRecord& summary) { create_task_item(summary); }, [this] { update_task_pagination_display(); });
}

// The press handler holds its own copy of the summary, so it does not depend on the stored rows,
// which the next page load replaces.
void SummariesTab::create_task_item(const TaskRecord& summary) {
    // A press anywhere on the card opens its detail view.
    auto* cell = new Pressable<QWidget>([this, summary] { show_task_detail(summary); });
    cell->setObjectName(QStringLiteral("summary_card"));
    auto* face = new CardFace(cell, 530, 140);
    auto* content = new QWidget(face);
    set_background(content, QStringLiteral("#1a1a1a"));
    auto* v = box_layout<QVBoxLayout>(content, 0, 0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    const QString created = q(summary.created_at);
    top->addWidget(
        make_badge(content, category_badge_text(q(summary.category)), category_badge_style(), QStringLiteral("#21262d")));
    top->addStretch(1);
    top->addWidget(make_badge(content, format_time_from_datetime(created), time_badge_style(), QStringLiteral("#21262d")));
    top->addSpacing(6);
    // The duration is worked out once against the clock when the card is built; it changes only
    // when the page is loaded again.
    top->addWidget(make_badge(content, get_duration_from_created_at(created, services_.clock()), time_badge_style(),
                              QStringLiteral("#21262d")));
    v->addLayout(top);
    v->addSpacing(10);

    auto* title = text_label(content, card_title(q(summary.title)), ui_font(13, true),
                             summary.completed ? QStringLiteral("#7f8c8d") : QStringLiteral("#ffffff"), 480);
    title->setObjectName(QStringLiteral("title"));
    v->addWidget(title);
    v->addSpacing(6);
    std::optional<QString> description;
    // A missing description stays distinct from an empty one; the preview helper receives that
    // difference along with the title.
    if (summary.description) description = q(*summary.description);
    auto* preview = text_label(content, card_preview(description, q(summary.title)), ui_font(9),
                               summary.completed ? QStringLiteral("#5a6268") : QStringLiteral("#bdc3c7"), 480);
    preview->setObjectName(QStringLiteral("preview"));
    v->addWidget(preview);

    add_card(list_->content_layout(), cell, 6, face, QMargins(16, 16, 16, 16), content);
}

void SummariesTab::update_task_pagination_display() {
    page_bar_->update_bar(position_.current, position_.total_pages, position_.total_count,
                          [this](int p) { load_task_page(p); });
}

// The detail view is filled while still hidden, so scroll changes caused by the refill add no
// pieces: the near-end check returns early for a hidden view.
void SummariesTab::show_task_detail(const TaskRecord& summary) {
    populate_task_detail(summary);
    list_container_->hide();
    detail_view_->show();
}

// Only visibility changes here; nothing is reloaded, so the reader returns to the same page of
// cards.
void SummariesTab::show_task_list() {
    detail_view_->hide();
    // The first call puts a margin of 4 around the list, and the flag makes later calls skip it.
    if (!list_shown_once_) {
        list_container_->layout()->setContentsMargins(4, 4, 4, 4);
        list_shown_once_ = true;
    }
    list_container_->show();
}

// Asks whether the view itself was hidden, not whether it is on screen, so the answer holds even
// while the tab or window is not visible.
bool SummariesTab::detail_shown() const { return !detail_view_->isHidden(); }

void SummariesTab::populate_task_detail(const TaskRecord& summary) {
    detail_area_->clear();
    // The old pieces' layout goes away with the cleared content once the event loop runs, so the
    // pointer is dropped now.
    pieces_ = nullptr;
    waiting_.clear();
    waiting_from_ = 0;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("detail_content"));
    set_background(content, QStringLiteral("#1a1a1a"));
    auto* v = box_layout<QVBoxLayout>(content, 0, 0);

    auto* nav = new QHBoxLayout;
    // Going back only hides the view, so the control is not destroyed during its own press.
    nav->addWidget(back_control(content, [this] { show_task_list(); }));
    nav->addStretch(1);
    v->addLayout(nav);
    v->addSpacing(24);

    auto* title = text_label(content, cut_chars(q(summary.title), kDetailTitleChars), ui_font(18, true),
                             QStringLiteral("#ffffff"), 480);
    title->setObjectName(QStringLiteral("detail_title"));
    v->addWidget(title);
    v->addSpacing(16);
    auto* badges = new QHBoxLayout;
    badges->addWidget(
        make_badge(content, category_badge_text(q(summary.category)), category_badge_style(), QStringLiteral("#21262d")));
    badges->addStretch(1);
    v->addLayout(badges);
    v->addSpacing(24);

    auto* heading = text_label(content, QStringLiteral("Description"), ui_font(10, true), QStringLiteral("#58a6ff"), 480);
    v->addWidget(heading);
    v->addSpacing(10);
    std::optional<QString> description;
    if (summary.description) description = q(*summary.description);
    // The description is laid out a piece at a time as the reader scrolls: a text of megabytes
    // laid out at once holds the UI thread for seconds.
    auto* body = new QWidget(content);
    body->setObjectName(QStringLiteral("detail_description"));
    set_background(body, QStringLiteral("#1a1a1a"));
    pieces_ = box_layout<QVBoxLayout>(body, 0, 0);
    v->addWidget(body);
    waiting_ = detail_description(description);
    // Needs the pieces' layout and the waiting text set just above. The second call does nothing
    // when the first piece took the whole text.
    add_description_piece();
    add_description_piece();

    detail_area_->content_layout()->addWidget(content);
    detail_area_->update_scroll_region();
}

// Cuts the next piece from the waiting text and appends it as a label. If the ends found are 900
// and then 1750, the second label gets 850 characters starting at 900. Each end must lie past the
// previous one, or the text would never run out.
void SummariesTab::add_description_piece() {
    if (!description_pieces_waiting() || !pieces_) return;
    const qsizetype end = piece_end(waiting_, waiting_from_, kPieceChars);
    auto* piece = text_label(pieces_->parentWidget(), waiting_.mid(waiting_from_, end - waiting_from_), ui_font(9),
                             QStringLiteral("#bdc3c7"), 480);
    waiting_from_ = end;
    piece->setObjectName(QStringLiteral("description_piece"));
    pieces_->addWidget(piece);
    piece->show();  // now: a layout shows a new child of a shown widget only at the next turn
}

// Counts layout items, which equals the pieces because nothing else is put in that layout; 0
// before a summary is first opened.
int SummariesTab::description_pieces_shown() const { return pieces_ ? pieces_->count() : 0; }

void SummariesTab::show_more_if_near_end() {
    if (!description_pieces_waiting() || detail_view_->isHidden()) return;
    // Within one visible height of the end: the next piece is ready before the reader gets there.
    const int visible = detail_area_->viewport()->height();
    const int end = detail_area_->content()->height();
    // Position plus one visible height is the bottom edge in view, so this waits until at most one
    // more height remains below. With 500 visible and 2000 in all, position 999 returns and 1000
    // adds a piece. Each scroll change adds at most one.
    if (detail_area_->scroll_position() + 2 * visible < end) return;
    add_description_piece();
    // The new height reaches the scroll region now, not after the layout requests come round.
    for (QWidget* w = pieces_->parentWidget(); w && w != detail_area_->content(); w = w->parentWidget())
        w->updateGeometry();
    detail_area_->update_scroll_region();
}

}  // namespace zuvo
