/*
 * Builds the frameless main window and ties its controls, tray icon and global shortcuts to the
 * speech recognizer. The constructor fills in default services, builds the rows, then the tray,
 * then the shortcuts, and last switches writing on; the later steps log into widgets the earlier
 * ones made. Button, tray and shortcut starts meet in toggle_listening, and what the recognizer
 * reports comes back through the log area's callbacks on the UI thread. showing_listening_
 * remembers what the controls display, so that a late report of an ended session can be told from
 * a current one. Changes of tab or fold go through update_window_height, which places the rows
 * before it sizes the window. Quitting from the tray, a shortcut or a close goes through quit_app,
 * which does its work once.
 */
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
#include <QTimer>

#include <algorithm>

#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "dictation/speech_recognizer.h"
#include "dictation/usage_message.h"
#include "gui/tray.h"
#include "gui/widgets.h"
#include "platform/factories.h"
#include "platform/hotkeys.h"
#include "store/history.h"

namespace zuvo {

namespace {

// A template so that the caller gets back the pointer type it passed in: a PressableLabel or a
// plain QLabel passes through without a cast.
template <class Label>
Label* style_label(Label* label, const QFont& font, const QString& color) {
    label->setFont(font);
    set_text_color(label, color);
    label->setFocusPolicy(Qt::NoFocus);
    // The size follows the font and text, so this comes after setFont. The place_ helpers read
    // width and height, and would misplace a label that still had its old size.
    label->adjustSize();
    return label;
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QString& color) {
    auto* label = new QLabel(text, parent);
    return style_label(label, font, color);
}

// Places a label so that its left edge is at x and its middle at y.
void place_left_middle(QWidget* w, int x, int middle_y) { w->move(x, middle_y - w->height() / 2); }
// Places a label so that its middle is at (x, y).
void place_centre(QWidget* w, int x, int y) { w->move(x - w->width() / 2, y - w->height() / 2); }

// The fold chevron: a 20 x 20 transparent picture with one filled triangle, pointing down while
// the log is folded and up while it is unfolded.
QPixmap chevron(bool up) {
    // Points are in pixels with y growing downwards: the upward triangle has its tip at y 8 and
    // its base at y 13, the downward one its base at 7 and its tip at 12. Both span x 5 to 15, so
    // the picture does not shift sideways when the fold changes.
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


}  // namespace

// The recognizer is held by reference and must outlive the window, whose buttons, hotkeys and
// quit_app call it.
VocetteGUI::VocetteGUI(SpeechRecognizer& speech_recognizer, MainWindowServices services)
    : QWidget(nullptr), speech_recognizer_(speech_recognizer), services_(std::move(services)) {
    // These three services get a default here and are called elsewhere without a test. The other
    // optional ones, such as stop_scheduled_work and settings_saved, stay empty when not given and
    // are tested at each call.
    if (!services_.track) services_.track = [](const std::string&, const std::string&) {};
    if (!services_.end_event_loop) services_.end_event_loop = [] { QCoreApplication::quit(); };
    if (!services_.open_url) services_.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    resource_dir_ = services_.resource_dir ? *services_.resource_dir : resource_dir();

    setWindowTitle("Vocette");
    // Frameless and on top; it never takes the keyboard focus, so that a click on it leaves the
    // focus (and the dictated text) with the program the user is writing in.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // With no primary screen the position is worked out for an assumed 800 x 600 one, since
    // reading the geometry through a null screen would crash.
    QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 800, 600);
    Point at = initial_position(screen.x(), screen.y(), screen.height());
    move(at.x, at.y);
    // A provisional height: switch_tab at the end of create_widgets fits the window to its rows.
    setFixedSize(window_width_, kInitialHeight);  // fixed: the user cannot resize it
    set_background(this, COLOR_BG);

    *icon_images_ = load_icons(resource_dir_);
    // Loaded before the widgets and the tray, because the footer takes the icon images and the
    // tray takes window_icon_.
    window_icon_ = set_window_icon(this, resource_dir_);

    create_widgets();
    tray_ = std::make_unique<Tray>(window_icon_, Tray::Actions{[this] { on_toggle_button_click(); },
                                                               [this] { open_details_screen(); },
                                                               [this] { open_settings(); },
                                                               [this] { showNormal(); raise(); }, [this] { quit_app(); }});

    install_window_drag(this);
    // Needs the widgets: it writes its outcome to the log area, whether the shortcuts were
    // registered or not.
    setup_shortcuts();
    // The recognizer starts with writing off; every start of the program switches it on.
    toggle_writing_mode();
}

VocetteGUI::~VocetteGUI() {
    // Join the threads that post here while the window still exists.
    if (hotkey_listener_) {
        // An exception that left a destructor would end the program, so whatever stop() throws is
        // dropped. quit_app does not reset the listener, so after a normal quit this is a second
        // stop() on the same object.
        try {
            hotkey_listener_->stop();
        } catch (...) {
        }
    }
}

// ------------------------------------------------------------------------------------ widgets

void VocetteGUI::create_widgets() {
    // A child of the window like the footer, which is placed separately; the other rows are
    // children of this frame. Only x and width last from this call and the ones below: place_rows
    // sets the rows' y and the frame's height.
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

    const Settings& s = settings();
    // Built before switch_tab runs, because update_window_height returns without doing anything
    // while there is no footer.
    footer_frame_ = make_footer(this, *icon_images_,
                                {s.maker_site_url, s.facebook_page_url, s.instagram_page_url, s.linkedin_page_url},
                                [this](const QString& url) { services_.open_url(QUrl(url)); });
    footer_frame_->setObjectName("footer_frame");

    // Every size is known at once here, so the first tab placement and height fit happen now and
    // the window opens at its final size.
    switch_tab(Tab::Logs);
}

// The controls are laid out from the right edge inwards, each from the one before it, and most
// share the middle line y = 18.
void VocetteGUI::create_header(QWidget* row) {
    auto* move_label = make_label(row, QString::fromUtf8("\u22ee"), ui_font(14), COLOR_TEXT_WHITE);
    move_label->setObjectName("move_label");
    move_label->setCursor(Qt::SizeAllCursor);
    place_left_middle(move_label, -6, 18);

    auto* title = make_label(row, "ZUVO", ui_font(14, true), COLOR_ACCENT);
    title->setObjectName("title_label");
    place_left_middle(title, 22, 18);

    auto* version = make_label(row, QString("v") + ZUVO_VERSION, ui_font(8), COLOR_TEXT_GREY);
    version->setObjectName("version_label");
    place_left_middle(version, 82, 20);

    toggle_button_ = new RoundedButton(row, 80, 32, 16, COLOR_ACCENT, "black", "Start",
                                       [this] { on_toggle_button_click(); }, ui_font(11, true));
    toggle_button_->setObjectName("toggle_button");
    toggle_button_->move((kFrameWidth - 80) / 2, (kHeaderHeight - 32) / 2);

    close_button_ = new RoundedButton(row, 30, 30, 8, COLOR_RED, "white", QString::fromUtf8("\u2715"),
                                      [this] { close(); }, ui_font(10, true));
    close_button_->setObjectName("close_button");
    // 18 - 15 puts the middle of the 30-pixel button on the row's middle line at y = 18.
    close_button_->move(kFrameWidth - 30, 18 - 15);

    auto* minimize = style_label(new PressableLabel([this] { minimize_to_tray(); }, QString::fromUtf8("\u2014"), row),
                                 ui_font(12, true), COLOR_TEXT_GREY);
    minimize->setObjectName("minimize_button");
    // The right edge ends at kFrameWidth - 38, which leaves 8 pixels before the close button's
    // left edge at kFrameWidth - 30. The label's own width is subtracted because it depends on the
    // font.
    place_left_middle(minimize, kFrameWidth - 38 - minimize->width(), 18);

    // Between Start and the minimise control.
    auto* gear = style_label(new PressableLabel([this] { open_settings(); }, QString::fromUtf8("\u2699"), row),
                             ui_font(13), COLOR_TEXT_GREY);
    gear->setObjectName("settings_button");
    create_tooltip(gear, "Settings");
    place_left_middle(gear, minimize->x() - 10 - gear->width(), 18);
}

void VocetteGUI::create_status_card(QLabel* card) {
    card->setPixmap(GraphicsHelper::create_rounded_rect_image(kFrameWidth, kStatusCardHeight, 16, COLOR_CARD));
    card->resize(kFrameWidth, kStatusCardHeight);
    // What sits on the card sits on its face colour; the card's own corners stay see-through.
    set_background_role_color(card, COLOR_CARD);

    auto* caption = make_label(card, "Interaction Status", ui_font(9, true), COLOR_TEXT_WHITE);
    caption->setObjectName("status_caption");
    caption->move(20, 18);

    // The empty action makes this a display only; show_status changes its text and colours.
    status_pill_ = new RoundedButton(card, 120, 22, 11, "#222222", "#666666", "Ready", {}, ui_font(8, true));
    status_pill_->setObjectName("status_pill");
    status_pill_->move(244, 18);
    // Why the pill shows an error, between it and the writing-mode button; hidden otherwise.
    status_reason_ = make_label(card, "", ui_font(7), "#ff8a80");
    status_reason_->setObjectName("status_reason");
    // Replaces the size make_label fitted to the empty text. show_status shortens the reason to
    // this fixed width, so a change here also changes where the text is cut.
    status_reason_->setGeometry(20, 39, kFrameWidth - 40, 12);
    status_reason_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_reason_->hide();

    writing_mode_btn_ = new RoundedButton(card, 344, 36, 18, COLOR_ACCENT, "black", "Enable writing mode",
                                          [this] { toggle_writing_mode(); }, ui_font(9, true));
    writing_mode_btn_->setObjectName("writing_mode_btn");
    writing_mode_btn_->move(20, 50);
}

void VocetteGUI::create_tabs_row(QWidget* row) {
    auto* logs = style_label(new PressableLabel([this] { switch_tab(Tab::Logs); }, "Current Dictation", row),
                             ui_font(10, true), COLOR_ACCENT);
    logs->setObjectName("tab_logs");
    tab_logs_ = logs;

    auto* usage = style_label(new PressableLabel([this] { switch_tab(Tab::Usage); }, "Usage Statistics", row),
                              ui_font(10), COLOR_TEXT_GREY);
    usage->setObjectName("tab_usage");
    tab_usage_ = usage;

    // Measured from the real labels, since their height depends on the fonts. place_rows passes
    // the result to frame_layout, so this must run before the first placement.
    tabs_row_height_ = tabs_row_height(std::max(logs->height(), usage->height()));
    row->resize(kFrameWidth - kTabsInset, tabs_row_height_);

    auto* expand = new PressableLabel([this] { toggle_logs_expand(); }, row);
    expand->setObjectName("expand_btn");
    expand->setPixmap(chevron(false));
    expand->resize(20, 20);
    expand->move(row->width() - 8 - 20, (tabs_row_height_ - 20) / 2);
    create_tooltip(expand, "Expand/Collapse Logs");
    expand_btn_ = expand;

    tab_indicator_ = new QWidget(row);
    tab_indicator_->setObjectName("tab_indicator");
    set_background(tab_indicator_, COLOR_ACCENT);
    tab_indicator_->hide();  // until the first placement
}

void VocetteGUI::create_log_panel(QWidget* panel) {
    panel->resize(kFrameWidth, kLogPanelHeight);
    // The canvas gets its picture when the panel is first unfolded: drawing it costs more than
    // the rest of the window, and the window opens with the log folded.
    auto* canvas = new QLabel(panel);
    canvas->setObjectName("log_canvas");
    canvas->setGeometry(0, 0, kFrameWidth, kLogPanelHeight);

    log_area_ = new LogView(canvas);
    // LogView makes these calls on the UI thread, so the handlers may touch widgets although the
    // events can be posted from other threads.
    log_area_->on_usage = [this](const UsageStats& stats) { show_usage(stats); };
    log_area_->on_listening_ended = [this](const std::string& reason) { on_listening_ended(reason); };
    log_area_->on_get_model = [this] {
        // The settings window has to be opened first; the test below covers the case that there is
        // still none afterwards.
        open_settings();
        if (auto* w = settings_window()) w->show_model_download();
    };
    // Push-to-talk shows as toggle-listening does, while the key is held.
    log_area_->on_held_listening = [this](bool listening) {
        // While toggle-listening runs, its own display stands. Without this return, letting go of
        // the key would show "Start" and "Ready" over a recognizer that is still running.
        if (speech_recognizer_.is_running()) return;
        show_listening(listening);
        show_status(listening ? "listening" : "ready");
    };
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
    // Must follow setReadOnly, which sets interaction flags of its own and would bring text
    // selection back.
    log_area_->setTextInteractionFlags(Qt::NoTextInteraction);
    log_area_->setFocusPolicy(Qt::NoFocus);
    // Set on the viewport because that inner widget covers the text and carries the text cursor
    // shape; setting it on the area would not replace that one.
    log_area_->viewport()->setCursor(Qt::ArrowCursor);
    log_area_->document()->setDocumentMargin(1);
    QPalette p = log_area_->palette();
    // The same colour as the canvas picture drawn in toggle_logs_expand, so that the text area
    // shows no edge inside the rounded panel. Change both together.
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
    // The keys are also what show_usage looks up in usage_labels_, so they must match its strings
    // exactly.
    const Card cards[] = {{"WORDS", "words"}, {"CHARGES", "api calls"}, {"NOTES", "notes"}};
    const int share = kFrameWidth / 3;  // each container, with its 8 pixels of space on the right
    for (int i = 0; i < 3; ++i) {
        auto* card = new QLabel(panel);
        card->setObjectName(QString("usage_card_") + cards[i].key);
        card->resize(116, kUsageCardHeight);  // its picture comes with the first visit of the tab
        // Centres the card in its share less the 8 pixels of space. With a frame 384 pixels wide,
        // for example, a share is 128, the offset is (128 - 8 - 116) / 2 = 2, and the cards start
        // at 2, 130 and 258.
        card->move(i * share + (share - 8 - 116) / 2, 0);
        set_background_role_color(card, COLOR_CARD);
        auto* value = make_label(card, "0", ui_font(16, true), COLOR_TEXT_WHITE);
        value->setObjectName(QString("usage_value_") + cards[i].key);
        place_centre(value, 58, 18);
        auto* title = make_label(card, cards[i].title, ui_font(8, true), COLOR_TEXT_GREY);
        title->setObjectName(QString("usage_title_") + cards[i].key);
        place_centre(title, 58, 48);
        usage_labels_[cards[i].key] = value;
    }
}

// ------------------------------------------------------------------------------------- layout

void VocetteGUI::place_rows() {
    // The layout gives a y for the log or usage panel only when that panel is to be seen, so one
    // optional value decides both whether it is visible and where it goes.
    FrameLayout l = frame_layout(tabs_row_height_, tab_, logs_expanded_);
    header_->move(0, l.header_y);
    status_card_frame_->move(0, l.status_card_y);
    notes_row_->move(0, l.notes_row_y);
    tabs_frame_->move(kTabsInset, l.tabs_row_y);
    log_container_frame_->setVisible(l.log_panel_y.has_value());
    if (l.log_panel_y) log_container_frame_->move(0, *l.log_panel_y);
    stats_frame_->setVisible(l.usage_panel_y.has_value());
    if (l.usage_panel_y) stats_frame_->move(0, *l.usage_panel_y);
    // update_window_height reads this height back right after the call, so the window's height
    // depends on it.
    main_frame_->resize(kFrameWidth, l.height);
}

// Also run once by create_widgets for the first placement, so it sets everything anew and does not
// assume that another tab was active.
void VocetteGUI::switch_tab(Tab tab) {
    tab_ = tab;
    const bool logs = tab == Tab::Logs;
    tab_logs_->setFont(ui_font(10, logs));
    set_text_color(tab_logs_, logs ? COLOR_ACCENT : COLOR_TEXT_GREY);
    tab_usage_->setFont(ui_font(10, !logs));
    set_text_color(tab_usage_, logs ? COLOR_TEXT_GREY : COLOR_ACCENT);
    // The active tab is bold and so wider. Both labels are measured again before the second is
    // placed 16 pixels after the first and the indicator takes the active one's width.
    tab_logs_->adjustSize();
    tab_usage_->adjustSize();
    tab_logs_->move(0, 0);
    tab_usage_->move(tab_logs_->width() + 16, 0);
    expand_btn_->setVisible(logs);
    if (!logs)
        for (auto& [key, value] : usage_labels_) {
            // The cast holds because create_usage_panel gives every value label a QLabel card as
            // its parent. The null test makes each card's picture once, at the first visit.
            auto* card = static_cast<QLabel*>(value->parentWidget());
            if (card->pixmap().isNull())
                card->setPixmap(GraphicsHelper::create_rounded_rect_image(116, kUsageCardHeight, 14, COLOR_CARD));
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
    // Only after the panel is visible and in place: lines that arrived while it was folded have
    // moved the cursor to the end, and this brings the newest into view.
    if (logs_expanded_) log_area_->ensureCursorVisible();
}

void VocetteGUI::update_window_height() {
    // Guards calls that come before create_widgets has made both parts.
    if (!main_frame_ || !footer_frame_) return;
    place_rows();
    int frame = main_frame_->height();
    apply_window_height(required_window_height(frame, frame, footer_frame_->height(), kFooterHeight));
}

void VocetteGUI::apply_window_height(int target_height) {
    int width = width_for_height_change(this->width());
    // The fixed size is set again at each change, because a window of fixed size would otherwise
    // refuse the new height. The footer then moves to the new bottom edge.
    setFixedSize(width, target_height);
    if (footer_frame_) footer_frame_->setGeometry(0, target_height - kFooterHeight, width, kFooterHeight);
}

// ------------------------------------------------------------------------------------ the log

void VocetteGUI::log_message(const std::string& message) {
    log(message);
    // The log gets the message even while there is no area to show it. post() accepts calls from
    // any thread and keeps their order.
    if (log_area_) log_area_->post(message);
}

void VocetteGUI::dictation_event(const DictationEvent& event) {
    // The event itself is posted, not its line, and also when it has none: the area's callbacks
    // for usage, ended listening and push-to-talk depend on receiving it.
    if (auto line = log_line(event)) log(*line);
    if (log_area_) log_area_->post(event);
}

void VocetteGUI::show_usage(const UsageStats& stats) {
    // The lookup must use a key that create_usage_panel stored; an unknown one would insert a null
    // label, and setText would then go through it.
    usage_labels_["words"]->setText(QString::number(stats.words_typed));
    usage_labels_["api calls"]->setText(QString::number(stats.api_calls));
    for (auto& [key, label] : usage_labels_) {
        // The labels do not resize or centre themselves: going from "0" to "1250" needs more
        // width, and then a move so that the middle stays at x = 58, half of the 116-pixel card.
        label->adjustSize();
        place_centre(label, 58, 18);
    }
}

// Gives what has been drawn so far; messages still waiting in the area's queue or backlog are not
// in it.
QString VocetteGUI::log_text() const { return log_area_->toPlainText(); }

// ------------------------------------------------------------------------------ start and stop

void VocetteGUI::track(const std::string& event, const std::string& state) { services_.track(event, state); }

void VocetteGUI::on_toggle_button_click() {
    // Read before the toggle, so the state names what the click asks for: "stop" while running,
    // "start" otherwise.
    track("dictation_button_clicked", speech_recognizer_.is_running() ? "stop" : "start");
    toggle_listening();
}

// Reached through the queued call made in hotkeys_for, so it runs on the UI thread like a button
// click. It differs from the click only in the event it tracks.
void VocetteGUI::on_hotkey_toggle() {
    track("dictation_hotkey_pressed");
    toggle_listening();
}

// Asks the recognizer and not showing_listening_, because the display can also show listening
// while the push-to-talk key is held.
void VocetteGUI::toggle_listening() {
    if (!speech_recognizer_.is_running())
        start_listening();
    else
        stop_listening();
}

void VocetteGUI::start_listening() {
    // Cleared before the start, so that what the recognizer logs while starting stays in the fresh
    // log.
    log_area_->clear_lines();
    // Shown before start() is tried; the two ways it can fail to run, a quiet refusal and an
    // exception, each take the display back below.
    show_listening(true);
    show_status("listening");
    try {
        speech_recognizer_.start();
        if (!speech_recognizer_.is_running()) {  // the push-to-talk key is held: it has the input
            show_listening(false);
            show_status("ready");
        }
    } catch (const std::exception& e) {
        // The recognizer has logged the failure; the pill tells it without the log.
        show_listening(false);
        show_status("error", e.what());
    }
}

void VocetteGUI::stop_listening() {
    // If stop() throws, the two lines below are skipped and the controls keep showing listening.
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
    // on_listening_ended relies on this flag. After the user's own Stop it is false, so a report
    // that arrives later is dropped and the pill stays at "Ready" instead of turning to "Error".
    showing_listening_ = listening;
    if (tray_) tray_->show_listening(listening);
}

// Any state other than "listening" and "error" shows as "Ready". The reason counts only with
// "error"; every other state empties and hides the reason line, so an old error does not linger.
void VocetteGUI::show_status(const char* state, const std::string& reason) {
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
    const QString why = s == "error" ? QString::fromStdString(reason) : QString();
    status_pill_->setToolTip(why);
    status_reason_->setToolTip(why);
    // The label gets a text shortened to its width; the tooltips above keep the whole reason.
    status_reason_->setText(
        status_reason_->fontMetrics().elidedText(why, Qt::ElideRight, status_reason_->width()));
    status_reason_->setVisible(!why.isEmpty());
}

// Listening can end without the window asking (the reconnections were used up, or one failed):
// the controls then offer a new start and the pill shows that something went wrong.
void VocetteGUI::on_listening_ended(const std::string& reason) {
    // A start in the meantime has made the report old news.
    if (!showing_listening_ || speech_recognizer_.is_running()) return;
    show_listening(false);
    show_status("error", reason);
}

void VocetteGUI::toggle_writing_mode() {
    // The recognizer holds the setting and the button merely follows it. The constructor, the
    // button and the settings window all call this, and each call flips what the recognizer
    // reports at that moment.
    const bool on = !speech_recognizer_.writing_enabled();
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
    // A close event that comes while quitting leads back here through closeEvent; this return
    // keeps the recognizer and the listener from being stopped again.
    if (quitting_) return;
    quitting_ = true;
    if (speech_recognizer_.is_running()) {
        // A failure to stop is logged and swallowed, because the steps below must still run for
        // the program to end.
        try {
            speech_recognizer_.stop();
        } catch (const std::exception& e) {
            log(std::string("Error stopping recognition: ") + e.what());
        }
    }
    if (services_.stop_scheduled_work) services_.stop_scheduled_work();
    if (hotkey_listener_) {
        try {
            hotkey_listener_->stop();
        } catch (...) {
            // Quitting goes on whatever the listener says.
        }
    }
    // Last, so that the recognizer, the scheduled work and the hotkey listener have been told to
    // stop while the event loop still exists.
    services_.end_event_loop();
}

void VocetteGUI::closeEvent(QCloseEvent* event) {
    // quitting_ is tested first: once quitting has begun, a close must go through and not be
    // turned into hiding. Hiding also requires a tray that is available, as the window could not
    // be brought back from one that is not there.
    if (!quitting_ && !close_quits(settings().close_to_tray_on(), tray_ && tray_->available())) {
        // Zuvo lives on in the tray; its menu's Quit ends it (not the last window closing).
        QGuiApplication::setQuitOnLastWindowClosed(false);
        hide();
        event->ignore();
        return;
    }
    quit_app();
    event->accept();
}

void VocetteGUI::open_details_screen() {
    track("open_ai_notes_clicked");
    // Passes a function and not a finished context, so the settings and the window's geometry are
    // read when notes_ calls it.
    notes_.open([this] { return notes_window_context(); });
}

// Collects what the notes window needs from this one. screen() is the screen this window is on,
// which need not be the primary one the constructor placed it by.
NotesWindowContext VocetteGUI::notes_window_context() {
    const Settings& s = settings();
    NotesWindowContext c;
    c.db = database_handle();
    c.icons = icon_images_;
    c.maker_site_url = s.maker_site_url;
    c.facebook_page_url = s.facebook_page_url;
    c.instagram_page_url = s.instagram_page_url;
    c.linkedin_page_url = s.linkedin_page_url;
    c.main_geometry = geometry();
    c.screen_size = screen()->size();
    c.owner = this;
    c.open_url = [this](const QString& url) { services_.open_url(QUrl(url)); };
    return c;
}

// ------------------------------------------------------------------------------------ settings

void VocetteGUI::open_settings() {
    settings_.open([this] { return settings_window_context(); });
}

// The callbacks hold this window's pointer, so they must not be called after it is gone.
// data_facts is the exception: it carries its own copy of the database handle.
SettingsWindowContext VocetteGUI::settings_window_context() {
    SettingsWindowContext c;
    c.settings_file = services_.settings_file ? *services_.settings_file : store_dir() / "settings.ini";
    c.current = settings();
    c.make_keyring = services_.make_keyring;
    c.on_saved = [this](const Settings& s) { apply_settings(s); };
    c.writing_mode = [this] { return speech_recognizer_.writing_enabled(); };
    c.toggle_writing_mode = [this] { toggle_writing_mode(); };
    c.resource_dir = resource_dir_;
    c.open_url = services_.open_url;
    c.change_shortcuts = [this](const std::array<std::string, 4>& combinations) { return change_shortcuts(combinations); };
    c.data_facts = [db = database_handle()] {
        DataFacts f;
        f.log_path = get_logger().log_file_path();
        // Without a database the log path is still returned and the other facts keep their
        // defaults.
        if (!db) return f;
        f.store_path = db->db_path();
        std::error_code ec;
        std::uintmax_t total = 0;
        // The store's size includes SQLite's side files when they exist. With a main file of 40960
        // bytes, a -wal of 8192 and no -journal, the total is 49152. A side file that is absent is
        // skipped, but an unreadable main file ends the search with no size and no counts.
        for (const char* suffix : {"", "-wal", "-journal"}) {
            auto size = std::filesystem::file_size(f.store_path.string() + suffix, ec);
            // On an error file_size returns the largest possible number, so adding it untested
            // would spoil the total.
            if (!ec) total += size;
            else if (*suffix == '\0') return f;
        }
        f.store_bytes = total;
        // A failure part way keeps the size and the counts already taken; the window then shows
        // what is known and the log says why the rest is missing.
        try {
            const History history(f.store_path);
            // Asks for a single row and keeps just the second value, the count, so the stored
            // texts are not all loaded.
            f.phrases = history.phrases({}, 1, 1).second;
            f.summaries = history.summaries({}, 1, 1).second;
            f.actions = history.actions({}, 1, 1).second;
        } catch (const std::exception& e) {
            log(std::string("The settings window could not count the stored rows: ") + e.what(), "WARNING");
        }
        return f;
    };
    return c;
}

void VocetteGUI::apply_settings(const Settings& s) {
    // The change is handed over before settings_saved is told of it.
    take_settings(s);
    log_message("Settings saved; a new speech engine or microphone is used from the next Start.");
    if (services_.settings_saved) services_.settings_saved(s);
}

void VocetteGUI::take_settings(const Settings& s) {
    // Passes the settings in force beside the new ones, so the receiver has both to compare.
    if (services_.change_settings) services_.change_settings(settings(), s);
}

// ---------------------------------------------------------------------------------------- keys

void VocetteGUI::setup_shortcuts() {
    std::optional<bool> trusted =
        services_.accessibility_trusted ? services_.accessibility_trusted() : accessibility_trusted();
    // Only a definite "no" turns the shortcuts off; an empty answer goes on to register them.
    // After this return there is no listener, which is how change_shortcuts knows that shortcuts
    // are off for the session.
    if (trusted && !*trusted) {
        log_message("WARNING: Accessibility permissions missing.");
        log_message("  Global hotkeys (Ctrl+Alt+S) disabled.");
        log_message("  Please grant Accessibility permissions into Terminal/IDE.");
        // Runs from the event loop, after the constructor has returned. With this window as the
        // timer's context the call is dropped if the window is destroyed within the second.
        QTimer::singleShot(1000, this, [this] {
            auto* box = new QMessageBox(QMessageBox::Warning, "Permissions Required", kPermissionsText, QMessageBox::Ok, this);
            box->setObjectName("permissions_box");
            // The box is shown without waiting for an answer, so nothing here holds on to it; it
            // deletes itself when closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        });
        return;
    }
    try {
        auto listener = services_.make_hotkey_listener ? services_.make_hotkey_listener() : make_hotkey_listener();
        const Settings& s = settings();
        shortcuts_ = {s.shortcut_toggle, s.shortcut_window, s.shortcut_quit, s.shortcut_push_to_talk};
        // The listener stays local until start() has succeeded. If it throws, hotkey_listener_
        // remains null and the program goes on without shortcuts.
        listener->start(hotkeys_for(shortcuts_));
        const std::string facility = listener->facility();
        hotkey_listener_ = std::move(listener);
        log_message("Keyboard shortcuts enabled (" + facility + "):");
        log_message(display_name(parse_combination(shortcuts_[0])) + ": Start/Stop");
        log_message(display_name(parse_combination(shortcuts_[1])) + ": Minimize/Restore");
        log_message(display_name(parse_combination(shortcuts_[2])) + ": Exit");
        if (!shortcuts_[3].empty()) log_message(display_name(parse_combination(shortcuts_[3])) + ": Push to talk (hold)");
        speech_recognizer_.set_push_to_talk(!shortcuts_[3].empty());
    } catch (const std::exception& e) {
        log_message(std::string("Could not register shortcuts: ") + e.what());
    }
}

// The order of the combinations is fixed: start/stop, window, quit, push-to-talk. The first three
// are always registered; an empty fourth leaves push-to-talk out, so the list has three or four
// entries.
std::vector<Hotkey> VocetteGUI::hotkeys_for(const std::array<std::string, 4>& combinations) {
    // The listener's thread only hands the action to the UI thread.
    auto post = [this](void (VocetteGUI::*action)()) {
        // invokeMethod with a queued connection runs the action in this window's thread, where
        // touching widgets is allowed. The lambda keeps a bare pointer to the window, which is why
        // the destructor stops the listener first.
        return [this, action] { QMetaObject::invokeMethod(this, [this, action] { (this->*action)(); }, Qt::QueuedConnection); };
    };
    std::vector<Hotkey> hotkeys = {
        {combinations[0], post(&VocetteGUI::on_hotkey_toggle), "toggle-listening", "Start or stop listening"},
        {combinations[1], post(&VocetteGUI::toggle_window), "toggle-window", "Minimise or restore Zuvo's window"},
        {combinations[2], post(&VocetteGUI::quit_app), "quit", "Quit Zuvo"}};
    if (!combinations[3].empty()) {
        // The recognizer only queues a press or a release: the listener's thread may call it.
        Hotkey held(combinations[3], [this] { speech_recognizer_.push_to_talk_pressed(); }, "push-to-talk",
                    "Hold to dictate, let go to type");
        // The release goes straight to the recognizer like the press, not through the UI queue, so
        // the two reach it in the order the listener reports them.
        held.release = [this] { speech_recognizer_.push_to_talk_released(); };
        hotkeys.push_back(std::move(held));
    }
    return hotkeys;
}

// Returns nothing on success and otherwise a sentence saying why the new combinations were not
// taken. After a refusal it tries to put the former ones back.
std::optional<std::string> VocetteGUI::change_shortcuts(const std::array<std::string, 4>& combinations) {
    if (!hotkey_listener_) return "Global shortcuts are off in this session; the new one is used from the next start.";
    auto make = [this] { return services_.make_hotkey_listener ? services_.make_hotkey_listener() : make_hotkey_listener(); };
    // Ours first: a combination kept from before would otherwise collide with our own grab.
    hotkey_listener_->stop();
    hotkey_listener_.reset();
    std::string refusal;
    try {
        auto listener = make();
        listener->start(hotkeys_for(combinations));
        hotkey_listener_ = std::move(listener);
        // Stored only after start() has accepted them, so that after a refusal shortcuts_ still
        // holds the former set for the second attempt below.
        shortcuts_ = combinations;
        log_message("Keyboard shortcuts changed: " + display_name(parse_combination(combinations[0])) + ", " +
                    display_name(parse_combination(combinations[1])) + ", " +
                    display_name(parse_combination(combinations[2])) +
                    (combinations[3].empty() ? "" : ", push to talk " + display_name(parse_combination(combinations[3]))));
        speech_recognizer_.set_push_to_talk(!combinations[3].empty());
        return std::nullopt;
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    // The former shortcuts were released above and have to be registered anew. If that fails too,
    // hotkey_listener_ stays null and later calls answer that shortcuts are off in this session.
    try {
        auto listener = make();
        listener->start(hotkeys_for(shortcuts_));
        hotkey_listener_ = std::move(listener);
    } catch (const std::exception& e) {
        log_message(std::string("Could not register shortcuts: ") + e.what());
    }
    // Returned even when the former shortcuts work again, because the ones asked for were not
    // taken.
    return refusal;
}

}  // namespace zuvo
