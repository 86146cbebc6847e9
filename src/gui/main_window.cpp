#include "gui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "ai/ai_processor.h"
#include "analytics/analytics.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "dictation/speech_recognizer.h"
#include "dictation/usage_message.h"
#include "platform/factories.h"
#include "platform/hotkeys.h"

namespace zuvo {

namespace {

// A label that acts on a left-button press and on the pointer entering and leaving it. The press
// goes on to the parent as well, so that it also anchors a window drag.
class ActiveLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> on_press, on_enter, on_leave;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_press) on_press();
        QLabel::mousePressEvent(event);
    }
    void enterEvent(QEnterEvent* event) override {
        if (on_enter) on_enter();
        QLabel::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        if (on_leave) on_leave();
        QLabel::leaveEvent(event);
    }
};

void fill_background(QWidget* widget, const QString& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, QColor::fromString(color));
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

// The colour children read as their background, without painting it (a card whose picture has
// transparent corners).
void set_background_role_color(QWidget* widget, const QString& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, QColor::fromString(color));
    widget->setPalette(p);
    widget->setAutoFillBackground(false);
}

void set_text_color(QWidget* label, const QString& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor::fromString(color));
    label->setPalette(p);
}

template <class Label = QLabel>
Label* make_label(QWidget* parent, const QString& text, const QFont& font, const QString& color) {
    auto* label = new Label(text, parent);
    label->setFont(font);
    set_text_color(label, color);
    label->setFocusPolicy(Qt::NoFocus);
    label->adjustSize();
    return label;
}

// Places a label so that its left edge is at x and its middle at y.
void place_left_middle(QWidget* w, int x, int middle_y) { w->move(x, middle_y - w->height() / 2); }
// Places a label so that its middle is at (x, y).
void place_centre(QWidget* w, int x, int y) { w->move(x - w->width() / 2, y - w->height() / 2); }

// The fold chevron: a 20 x 20 transparent picture with one filled triangle, pointing down while
// the log is folded and up while it is unfolded.
QPixmap chevron(bool up) {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#7f8c8d"));
    QPolygonF triangle;
    if (up)
        triangle << QPointF(5, 13) << QPointF(10, 8) << QPointF(15, 13);
    else
        triangle << QPointF(5, 7) << QPointF(10, 12) << QPointF(15, 7);
    painter.drawPolygon(triangle);
    return pixmap;
}

const char* const kPermissionsText =
    "Global hotkeys require Accessibility permissions.\n"
    "\n"
    "1. Open System Settings > Privacy & Security > Accessibility\n"
    "2. Add/Enable your Terminal or IDE\n"
    "3. Restart the application\n"
    "\n"
    "The app will run without hotkeys for now.";

void track_with_analytics(const std::string& event, const std::string& state) {
    Analytics& a = Analytics::instance();
    if (event == "dictation_button_clicked")
        a.track_dictation_button_clicked(state);
    else if (event == "dictation_hotkey_pressed")
        a.track_dictation_hotkey_pressed();
    else if (event == "writing_mode_toggled")
        a.track_writing_mode_toggled(state);
    else if (event == "open_ai_notes_clicked")
        a.track_open_ai_notes_clicked();
}

}  // namespace

VocetteGUI::VocetteGUI(SpeechRecognizer& speech_recognizer, MainWindowServices services)
    : QWidget(nullptr), speech_recognizer_(speech_recognizer), services_(std::move(services)) {
    if (!services_.track) services_.track = track_with_analytics;
    if (!services_.end_event_loop) services_.end_event_loop = [] { QCoreApplication::quit(); };
    if (!services_.open_url) services_.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    resource_dir_ = services_.resource_dir ? *services_.resource_dir : resource_dir();

    setWindowTitle("Vocette");
    // Frameless and on top; it never takes the keyboard focus, so that a click on it leaves the
    // focus (and the dictated text) with the program the user is writing in.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 800, 600);
    Point at = initial_position(screen.x(), screen.y(), screen.height());
    move(at.x, at.y);
    setFixedSize(window_width_, kInitialHeight);  // fixed: the user cannot resize it
    fill_background(this, COLOR_BG);

    icon_images_ = load_icons(resource_dir_);
    window_icon_ = set_window_icon(this, resource_dir_);

    create_widgets();

    LogCallback log = [this](const std::string& m) { log_message(m); };
    if (services_.make_ai_processor)
        ai_processor_ = services_.make_ai_processor(*speech_recognizer_.database_handle(), log);
    else
        ai_processor_ = create_ai_processor(*speech_recognizer_.database_handle(), log);

    add_window_drag();
    setup_shortcuts();
    // The recognizer starts with writing off; every start of the program switches it on.
    toggle_writing_mode();
    start_ai_processing(ai_processor_.get(), log);
}

VocetteGUI::~VocetteGUI() {
    qApp->removeEventFilter(this);
    // Join the threads that post here while the window still exists.
    if (hotkey_listener_) {
        try {
            hotkey_listener_->stop();
        } catch (...) {
        }
    }
    ai_processor_.reset();
}

const std::shared_ptr<Database>& VocetteGUI::database_handle() const { return speech_recognizer_.database_handle(); }

// ------------------------------------------------------------------------------------ widgets

void VocetteGUI::create_widgets() {
    main_frame_ = new QWidget(this);
    main_frame_->setObjectName("main_frame");
    main_frame_->setGeometry(kFrameSide, kFrameTop, kFrameWidth, kInitialHeight);

    header_ = new QWidget(main_frame_);
    header_->setObjectName("header");
    header_->resize(kFrameWidth, kHeaderHeight);
    create_header(header_);

    status_card_frame_ = new QLabel(main_frame_);
    status_card_frame_->setObjectName("status_card_frame");
    create_status_card(status_card_frame_);

    notes_row_ = new QWidget(main_frame_);
    notes_row_->setObjectName("notes_row");
    notes_row_->resize(kFrameWidth, kNotesRowHeight);
    notes_btn_ = new RoundedButton(notes_row_, 344, 36, 18, COLOR_TEXT_WHITE, "black", "Open AI Notes",
                                   [this] { open_details_screen(); }, ui_font(9, true));
    notes_btn_->setObjectName("notes_btn");
    notes_btn_->move(20, 0);

    tabs_frame_ = new QWidget(main_frame_);
    tabs_frame_->setObjectName("tabs_frame");
    create_tabs_row(tabs_frame_);

    log_container_frame_ = new QWidget(main_frame_);
    log_container_frame_->setObjectName("log_container_frame");
    create_log_panel(log_container_frame_);
    log_container_frame_->hide();

    stats_frame_ = new QWidget(main_frame_);
    stats_frame_->setObjectName("stats_frame");
    create_usage_panel(stats_frame_);
    stats_frame_->hide();

    footer_frame_ = new QWidget(this);
    footer_frame_->setObjectName("footer_frame");
    create_footer(footer_frame_);

    // Every size is known at once here, so the first tab placement and height fit happen now and
    // the window opens at its final size.
    switch_tab(Tab::Logs);
}

void VocetteGUI::create_header(QWidget* row) {
    auto* move_label = make_label(row, QString::fromUtf8("\u22ee"), ui_font(14), COLOR_TEXT_WHITE);
    move_label->setObjectName("move_label");
    move_label->setCursor(Qt::SizeAllCursor);
    place_left_middle(move_label, -6, 18);

    auto* title = make_label(row, "ZUVO", ui_font(14, true), COLOR_ACCENT);
    title->setObjectName("title_label");
    place_left_middle(title, 22, 18);

    auto* version = make_label(row, QString("v") + kVersion, ui_font(8), COLOR_TEXT_GREY);
    version->setObjectName("version_label");
    place_left_middle(version, 82, 20);

    toggle_button_ = new RoundedButton(row, 80, 32, 16, COLOR_ACCENT, "black", "Start",
                                       [this] { on_toggle_button_click(); }, ui_font(11, true));
    toggle_button_->setObjectName("toggle_button");
    toggle_button_->move((kFrameWidth - 80) / 2, (kHeaderHeight - 32) / 2);

    close_button_ = new RoundedButton(row, 30, 30, 8, COLOR_RED, "white", QString::fromUtf8("\u2715"),
                                      [this] { quit_app(); }, ui_font(10, true));
    close_button_->setObjectName("close_button");
    close_button_->move(kFrameWidth - 30, 18 - 15);

    auto* minimize = make_label<ActiveLabel>(row, QString::fromUtf8("\u2014"), ui_font(12, true), COLOR_TEXT_GREY);
    minimize->setObjectName("minimize_button");
    minimize->setCursor(Qt::PointingHandCursor);
    minimize->on_press = [this] { minimize_to_tray(); };
    place_left_middle(minimize, kFrameWidth - 38 - minimize->width(), 18);
}

void VocetteGUI::create_status_card(QLabel* card) {
    card->setPixmap(GraphicsHelper::create_rounded_rect_image(kFrameWidth, kStatusCardHeight, 16, "#111111"));
    card->resize(kFrameWidth, kStatusCardHeight);
    // What sits on the card sits on its face colour; the card's own corners stay see-through.
    set_background_role_color(card, "#111111");

    auto* caption = make_label(card, "Interaction Status", ui_font(9, true), COLOR_TEXT_WHITE);
    caption->setObjectName("status_caption");
    caption->move(20, 18);

    status_pill_ = new RoundedButton(card, 120, 22, 11, "#222222", "#666666", "Ready", {}, ui_font(8, true));
    status_pill_->setObjectName("status_pill");
    status_pill_->move(244, 18);

    writing_mode_btn_ = new RoundedButton(card, 344, 36, 18, COLOR_ACCENT, "black", "Enable writing mode",
                                          [this] { toggle_writing_mode(); }, ui_font(9, true));
    writing_mode_btn_->setObjectName("writing_mode_btn");
    writing_mode_btn_->move(20, 50);
}

void VocetteGUI::create_tabs_row(QWidget* row) {
    auto* logs = make_label<ActiveLabel>(row, "Current Dictation", ui_font(10, true), COLOR_ACCENT);
    logs->setObjectName("tab_logs");
    logs->setCursor(Qt::PointingHandCursor);
    logs->on_press = [this] { switch_tab(Tab::Logs); };
    tab_logs_ = logs;

    auto* usage = make_label<ActiveLabel>(row, "Usage Statistics", ui_font(10), COLOR_TEXT_GREY);
    usage->setObjectName("tab_usage");
    usage->setCursor(Qt::PointingHandCursor);
    usage->on_press = [this] { switch_tab(Tab::Usage); };
    tab_usage_ = usage;

    tabs_row_height_ = tabs_row_height(std::max(logs->height(), usage->height()));
    row->resize(kFrameWidth - kTabsInset, tabs_row_height_);

    auto* expand = new ActiveLabel(row);
    expand->setObjectName("expand_btn");
    expand->setPixmap(chevron(false));
    expand->resize(20, 20);
    expand->setCursor(Qt::PointingHandCursor);
    expand->on_press = [this] { toggle_logs_expand(); };
    expand->move(row->width() - 8 - 20, (tabs_row_height_ - 20) / 2);
    create_tooltip(expand, "Expand/Collapse Logs");
    expand_btn_ = expand;

    tab_indicator_ = new QWidget(row);
    tab_indicator_->setObjectName("tab_indicator");
    fill_background(tab_indicator_, COLOR_ACCENT);
    tab_indicator_->hide();  // until the first placement
}

void VocetteGUI::create_log_panel(QWidget* panel) {
    panel->resize(kFrameWidth, kLogPanelHeight);
    // The canvas gets its picture when the panel is first unfolded: drawing it costs more than
    // the rest of the window, and the window opens with the log folded.
    auto* canvas = new QLabel(panel);
    canvas->setObjectName("log_canvas");
    canvas->setGeometry(0, 0, kFrameWidth, kLogPanelHeight);

    log_area_ = new QTextEdit(canvas);
    log_area_->setObjectName("log_area");
    log_area_->setGeometry(18, 18, 348, 164);
    log_area_->setFrameShape(QFrame::NoFrame);
    log_area_->setFont(mono_font(10));
    log_area_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_area_->setLineWrapMode(QTextEdit::WidgetWidth);
    log_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shown, never typed into: no focus and no text interaction, so a dictated phrase cannot land
    // here and a press anywhere on it drags the window.
    log_area_->setReadOnly(true);
    log_area_->setTextInteractionFlags(Qt::NoTextInteraction);
    log_area_->setFocusPolicy(Qt::NoFocus);
    log_area_->viewport()->setCursor(Qt::ArrowCursor);
    log_area_->document()->setDocumentMargin(1);
    log_area_->document()->setMaximumBlockCount(kMaxLogLines);
    QPalette p = log_area_->palette();
    p.setColor(QPalette::Base, QColor("#0f0f0f"));
    p.setColor(QPalette::Text, QColor("#cccccc"));
    log_area_->setPalette(p);
}

void VocetteGUI::create_usage_panel(QWidget* panel) {
    panel->resize(kFrameWidth, kUsageCardHeight);
    struct Card {
        const char* title;
        const char* key;
    };
    const Card cards[] = {{"WORDS", "words"}, {"CHARGES", "api calls"}, {"NOTES", "notes"}};
    const int share = kFrameWidth / 3;  // each container, with its 8 pixels of space on the right
    for (int i = 0; i < 3; ++i) {
        auto* card = new QLabel(panel);
        card->setObjectName(QString("usage_card_") + cards[i].key);
        card->resize(116, kUsageCardHeight);  // its picture comes with the first visit of the tab
        card->move(i * share + (share - 8 - 116) / 2, 0);
        set_background_role_color(card, "#111111");
        auto* value = make_label(card, "0", ui_font(16, true), COLOR_TEXT_WHITE);
        value->setObjectName(QString("usage_value_") + cards[i].key);
        place_centre(value, 58, 18);
        auto* title = make_label(card, cards[i].title, ui_font(8, true), COLOR_TEXT_GREY);
        title->setObjectName(QString("usage_title_") + cards[i].key);
        place_centre(title, 58, 48);
        usage_labels_[cards[i].key] = value;
    }
}

void VocetteGUI::create_footer(QWidget* footer) {
    fill_background(footer, "#1a1a1a");
    footer->resize(kWindowWidth, kFooterHeight);
    struct Link {
        const char* key;
        std::string url;
    };
    const Settings& s = settings();
    const Link links[] = {{"facebook", s.facebook_page_url}, {"instagram", s.instagram_page_url}, {"linkedin", s.linkedin_page_url}};
    int x = 5;
    for (const auto& link : links) {
        auto it = icon_images_.find(link.key);
        if (it == icon_images_.end() || !it->second) continue;  // no picture: left out, the others close up
        auto* box = new QWidget(footer);
        box->setObjectName(QString("footer_box_") + link.key);
        box->setGeometry(x, 6, 6 + 20 + 6, kFooterHeight - 12);
        fill_background(box, "#1a1a1a");
        auto* icon = new ActiveLabel(box);
        icon->setObjectName(QString("footer_icon_") + link.key);
        icon->setPixmap(*it->second);
        icon->setGeometry(6, (box->height() - 20) / 2, 20, 20);
        icon->setCursor(Qt::PointingHandCursor);
        fill_background(icon, "#1a1a1a");
        QUrl url(QString::fromStdString(link.url));
        icon->on_press = [this, url] { services_.open_url(url); };
        icon->on_enter = [box, icon] {
            fill_background(box, "#2a2a2a");
            fill_background(icon, "#2a2a2a");
        };
        icon->on_leave = [box, icon] {
            fill_background(box, "#1a1a1a");
            fill_background(icon, "#1a1a1a");
        };
        x += box->width();
    }

    auto* powered = make_label<ActiveLabel>(footer, "Powered by Kestova", ui_font(8), "#666666");
    powered->setObjectName("powered_label");
    powered->setCursor(Qt::PointingHandCursor);
    powered->move(kWindowWidth - 12 - powered->width(), (kFooterHeight - powered->height()) / 2);
    QUrl maker(QString::fromStdString(s.maker_site_url));
    powered->on_press = [this, maker] { services_.open_url(maker); };
    powered->on_enter = [powered] { set_text_color(powered, COLOR_ACCENT); };
    powered->on_leave = [powered] { set_text_color(powered, "#666666"); };
}

// ------------------------------------------------------------------------------------- layout

void VocetteGUI::place_rows() {
    FrameLayout l = frame_layout(tabs_row_height_, tab_, logs_expanded_);
    header_->move(0, l.header_y);
    status_card_frame_->move(0, l.status_card_y);
    notes_row_->move(0, l.notes_row_y);
    tabs_frame_->move(kTabsInset, l.tabs_row_y);
    log_container_frame_->setVisible(l.log_panel_y.has_value());
    if (l.log_panel_y) log_container_frame_->move(0, *l.log_panel_y);
    stats_frame_->setVisible(l.usage_panel_y.has_value());
    if (l.usage_panel_y) stats_frame_->move(0, *l.usage_panel_y);
    main_frame_->resize(kFrameWidth, l.height);
}

void VocetteGUI::switch_tab(Tab tab) {
    tab_ = tab;
    const bool logs = tab == Tab::Logs;
    tab_logs_->setFont(ui_font(10, logs));
    set_text_color(tab_logs_, logs ? COLOR_ACCENT : COLOR_TEXT_GREY);
    tab_usage_->setFont(ui_font(10, !logs));
    set_text_color(tab_usage_, logs ? COLOR_TEXT_GREY : COLOR_ACCENT);
    tab_logs_->adjustSize();
    tab_usage_->adjustSize();
    tab_logs_->move(0, 0);
    tab_usage_->move(tab_logs_->width() + 16, 0);
    expand_btn_->setVisible(logs);
    if (!logs)
        for (auto& [key, value] : usage_labels_) {
            auto* card = static_cast<QLabel*>(value->parentWidget());
            if (card->pixmap().isNull())
                card->setPixmap(GraphicsHelper::create_rounded_rect_image(116, kUsageCardHeight, 14, "#111111"));
        }
    QLabel* active = logs ? tab_logs_ : tab_usage_;
    if (active->width() > 1) {
        tab_indicator_->setGeometry(active->x(), tab_indicator_y(tab), active->width(), kTabIndicatorHeight);
        tab_indicator_->show();
        tab_indicator_->raise();
    }
    update_window_height();
}

void VocetteGUI::toggle_logs_expand() {
    logs_expanded_ = !logs_expanded_;
    expand_btn_->setPixmap(chevron(logs_expanded_));
    if (logs_expanded_) {
        auto* canvas = log_container_frame_->findChild<QLabel*>("log_canvas");
        canvas->setPixmap(GraphicsHelper::create_rounded_rect_image(kFrameWidth, kLogPanelHeight, 16, "#0f0f0f", COLOR_BG,
                                                                   "#2a2a2a", 1));
        log_area_->setGeometry(18, 18, 348, 164);
    }
    update_window_height();
    if (logs_expanded_) log_area_->ensureCursorVisible();
}

void VocetteGUI::update_window_height() {
    if (!main_frame_ || !footer_frame_) return;
    place_rows();
    int frame = main_frame_->height();
    apply_window_height(required_window_height(frame, frame, footer_frame_->height(), kFooterHeight));
}

void VocetteGUI::apply_window_height(int target_height) {
    int width = width_for_height_change(this->width());
    setFixedSize(width, target_height);
    if (footer_frame_) footer_frame_->setGeometry(0, target_height - kFooterHeight, width, kFooterHeight);
}

// ------------------------------------------------------------------------------------ the log

void VocetteGUI::log_message(const std::string& message) {
    log(message);
    bool post = false;
    {
        std::lock_guard lock(pending_mutex_);
        pending_.push_back(message);
        if (!show_posted_) post = show_posted_ = true;
    }
    // Messages from any thread take one queue, so the area shows them in call order; a burst from
    // another thread is drawn in one go.
    if (QThread::currentThread() == thread())
        show_pending_messages();
    else if (post)
        QMetaObject::invokeMethod(this, [this] { show_pending_messages(); }, Qt::QueuedConnection);
}

void VocetteGUI::show_pending_messages() {
    std::deque<std::string> batch;
    {
        std::lock_guard lock(pending_mutex_);
        show_posted_ = false;
        if (!log_area_) return;  // not built yet: the messages wait for the next call
        batch.swap(pending_);
    }

    bool cards_changed = false;
    for (auto& m : batch) {
        UsageCards cards = parse_usage_message(m);
        if (cards.words) usage_labels_["words"]->setText(QString::fromStdString(*cards.words));
        if (cards.api_calls) usage_labels_["api calls"]->setText(QString::fromStdString(*cards.api_calls));
        cards_changed = cards_changed || cards.words || cards.api_calls;
        std::string text = log_display_text(m);
        int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        backlog_.push_back({std::move(text), lines});
        backlog_lines_ += lines;
    }
    if (cards_changed)
        for (auto& [key, label] : usage_labels_) {
            label->adjustSize();
            place_centre(label, 58, 18);
        }
    // What the area would push out at once is never drawn.
    while (backlog_.size() > 1 && backlog_lines_ - backlog_.front().lines >= kMaxLogLines) {
        backlog_lines_ -= backlog_.front().lines;
        backlog_.pop_front();
    }
    if (backlog_.empty()) return;

    // A share per turn of the event loop, so that a burst never holds the UI thread for long; the
    // rest follows at the next turn, in order.
    QString joined;
    int lines = 0;
    while (!backlog_.empty() && (lines == 0 || lines + backlog_.front().lines <= kLogLinesPerTurn)) {
        if (lines > 0) joined += QChar('\n');
        joined += QString::fromStdString(backlog_.front().text);
        lines += backlog_.front().lines;
        backlog_lines_ -= backlog_.front().lines;
        backlog_.pop_front();
    }
    QTextCursor cursor(log_area_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextBlockFormat spaced;  // 4 pixels above and below every line
    spaced.setTopMargin(4);
    spaced.setBottomMargin(4);
    // One insertion: the document lays the share out once; the lines made from its line feeds
    // take the format of the line they start from.
    if (log_has_lines_)
        cursor.insertBlock(spaced);
    else
        cursor.setBlockFormat(spaced);
    log_has_lines_ = true;
    cursor.insertText(joined);
    cursor.endEditBlock();
    log_area_->moveCursor(QTextCursor::End);
    log_area_->ensureCursorVisible();

    if (!backlog_.empty() && !backlog_posted_) {
        backlog_posted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                backlog_posted_ = false;
                show_pending_messages();
            },
            Qt::QueuedConnection);
    }
    check_listening_ended();
}

QString VocetteGUI::log_text() const { return log_area_->toPlainText(); }

// ------------------------------------------------------------------------------ start and stop

void VocetteGUI::track(const std::string& event, const std::string& state) { services_.track(event, state); }

void VocetteGUI::on_toggle_button_click() {
    track("dictation_button_clicked", speech_recognizer_.is_running() ? "stop" : "start");
    toggle_listening();
}

void VocetteGUI::on_hotkey_toggle() {
    track("dictation_hotkey_pressed");
    toggle_listening();
}

void VocetteGUI::toggle_listening() {
    if (!speech_recognizer_.is_running())
        start_listening();
    else
        stop_listening();
}

void VocetteGUI::start_listening() {
    log_area_->clear();
    log_has_lines_ = false;
    show_listening(true);
    show_status("listening");
    try {
        speech_recognizer_.start();
    } catch (const std::exception& e) {
        log_message(std::string("Error starting recognition: ") + e.what());
        show_listening(false);
        show_status("error");
    }
}

void VocetteGUI::stop_listening() {
    speech_recognizer_.stop();
    show_listening(false);
    show_status("ready");
}

void VocetteGUI::show_listening(bool listening) {
    ButtonOptions o;
    o.text = listening ? "Stop" : "Start";
    o.bg = listening ? COLOR_RED : COLOR_ACCENT;
    o.fg = "black";
    toggle_button_->config(o);
    if (!listening_watch_) {
        listening_watch_ = new QTimer(this);
        listening_watch_->setInterval(250);
        connect(listening_watch_, &QTimer::timeout, this, [this] { check_listening_ended(); });
    }
    if (listening)
        listening_watch_->start();
    else
        listening_watch_->stop();
}

void VocetteGUI::show_status(const char* state) {
    ButtonOptions o;
    const std::string s = state;
    if (s == "listening") {
        o.text = "Active Listening";
        o.bg = "#1a3a2a";
        o.fg = COLOR_ACCENT;
    } else if (s == "error") {
        o.text = "Error";
        o.bg = COLOR_RED;
        o.fg = "white";
    } else {
        o.text = "Ready";
        o.bg = "#222222";
        o.fg = "#666666";
    }
    status_pill_->config(o);
}

// Listening can end without the window asking (the reconnections were used up, or one failed):
// the controls then offer a new start and the pill shows that something went wrong.
void VocetteGUI::check_listening_ended() {
    if (!listening_watch_ || !listening_watch_->isActive() || speech_recognizer_.is_running()) return;
    show_listening(false);
    show_status("error");
}

void VocetteGUI::toggle_writing_mode() {
    const bool on = !speech_recognizer_.writing_enabled.load();
    speech_recognizer_.set_writing_enabled(on);
    track("writing_mode_toggled", on ? "enabled" : "disabled");
    ButtonOptions o;
    o.text = on ? "Disable writing mode" : "Enable writing mode";
    o.bg = on ? COLOR_RED : COLOR_ACCENT;
    o.fg = on ? "white" : "black";
    writing_mode_btn_->config(o);
    log_message(on ? "Writing mode enabled" : "Writing mode disabled");
}

// -------------------------------------------------------------------------------------- window

void VocetteGUI::minimize_to_tray() { showMinimized(); }

void VocetteGUI::toggle_window() {
    // A frameless window may have no other way back, so the shortcut that minimises also restores.
    if (isMinimized()) {
        showNormal();
        raise();
    } else {
        minimize_to_tray();
    }
}

void VocetteGUI::quit_app() {
    if (quitting_) return;
    quitting_ = true;
    if (speech_recognizer_.is_running()) {
        try {
            speech_recognizer_.stop();
        } catch (const std::exception& e) {
            log(std::string("Error stopping recognition: ") + e.what());
        }
    }
    if (ai_processor_) ai_processor_->stop_scheduler();
    if (hotkey_listener_) {
        try {
            hotkey_listener_->stop();
        } catch (...) {
            // Quitting goes on whatever the listener says.
        }
    }
    services_.end_event_loop();
}

void VocetteGUI::closeEvent(QCloseEvent* event) {
    quit_app();
    event->accept();
}

void VocetteGUI::open_details_screen() {
    track("open_ai_notes_clicked");
    if (details_window_) {
        if (details_window_->isMinimized()) details_window_->showNormal();
        details_window_->show();
        details_window_->raise();
        details_window_->activateWindow();
        return;
    }
    details_window_ = create_details_window();
    if (details_window_ && !details_window_->isVisible()) details_window_->show();
}

// ------------------------------------------------------------------------------ drag and keys

void VocetteGUI::add_window_drag() { qApp->installEventFilter(this); }

bool VocetteGUI::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pointer = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        drag_pointer_start_ = pointer;
        drag_window_start_ = pos();
    } else if (type == QEvent::MouseMove && drag_pointer_start_ && (mouse->buttons() & Qt::LeftButton)) {
        QPoint target = drag_window_start_ + (pointer - *drag_pointer_start_);
        if (target != pos()) move(target);
    } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        drag_pointer_start_.reset();
    }
    return false;
}

void VocetteGUI::setup_shortcuts() {
    std::optional<bool> trusted =
        services_.accessibility_trusted ? services_.accessibility_trusted() : accessibility_trusted();
    if (trusted && !*trusted) {
        log_message("WARNING: Accessibility permissions missing.");
        log_message("  Global hotkeys (Ctrl+Alt+S) disabled.");
        log_message("  Please grant Accessibility permissions into Terminal/IDE.");
        QTimer::singleShot(1000, this, [this] {
            auto* box = new QMessageBox(QMessageBox::Warning, "Permissions Required", kPermissionsText, QMessageBox::Ok, this);
            box->setObjectName("permissions_box");
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        });
        return;
    }
    try {
        auto listener = services_.make_hotkey_listener ? services_.make_hotkey_listener() : make_hotkey_listener();
        // The listener's thread only hands the action to the UI thread.
        auto post = [this](void (VocetteGUI::*action)()) {
            return [this, action] { QMetaObject::invokeMethod(this, [this, action] { (this->*action)(); }, Qt::QueuedConnection); };
        };
        listener->start({{"ctrl+alt+s", post(&VocetteGUI::on_hotkey_toggle)},
                         {"ctrl+alt+m", post(&VocetteGUI::toggle_window)},
                         {"ctrl+alt+x", post(&VocetteGUI::quit_app)}});
        const std::string facility = listener->facility();
        hotkey_listener_ = std::move(listener);
        log_message("Keyboard shortcuts enabled (" + facility + "):");
        log_message("Ctrl+Alt+S: Start/Stop");
        log_message("Ctrl+Alt+M: Minimize/Restore");
        log_message("Ctrl+Alt+X: Exit");
    } catch (const std::exception& e) {
        log_message(std::string("Could not register shortcuts: ") + e.what());
    }
}

}  // namespace zuvo
