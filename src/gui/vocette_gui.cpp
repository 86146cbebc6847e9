/*
 * Builds a fixed-width window that stays on top and lets the user drive a speech recognizer which
 * the window only references. Button clicks reach the recognizer through the toggle methods, which
 * then repaint the button and status label to match. Log messages may come from other threads;
 * they are passed to the UI thread, appended to the text box and searched for usage counters, so
 * the two counter labels are fed from the log text itself. The constructor also creates the AI
 * processor and starts it last, when every widget its messages touch exists.
 */
#include "gui/vocette_gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "ai/ai_processor.h"
#include "analytics/analytics.h"
#include "core/logger.h"
#include "dictation/speech_recognizer.h"

namespace zuvo {

namespace {

const char* const kAccent = "#00ff9d";
const char* const kRed = "#ff4d4d";

// A string of blanks gives an empty one: for two spaces, b stops at 2, e stays 2, and substr(2, 0)
// is still valid. The cast matters because isspace is undefined for negative char values.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

QString face(const char* background, const char* foreground) {
    return QString("background:%1; color:%2; border-radius:8px; padding:6px;").arg(background, foreground);
}

}  // namespace

// Without the heading both values stay unset, so ordinary log lines that happen to contain "API
// calls:" change nothing. When a key occurs twice, the later line wins.
UsageCards parse_usage_message(const std::string& message) {
    UsageCards cards;
    if (message.find("--- Usage Statistics ---") == std::string::npos) return cards;
    std::istringstream in(message);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first colon keeps later ones in the value. " Words Typed: 1,204"
        // becomes key "words typed" and value "1,204"; the value stays text and is not checked to
        // be a number.
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trim(line.substr(0, colon));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = trim(line.substr(colon + 1));
        if (key == "words typed") cards.words = value;
        if (key == "api calls") cards.api_calls = value;
    }
    return cards;
}

// The recognizer is held by reference and must outlive the window. The order below matters:
// toggle_writing_mode() sets a button's text and logs, so both widgets must exist before it runs.
VocetteGUI::VocetteGUI(SpeechRecognizer& speech_recognizer, QWidget* parent)
    : QWidget(parent), speech_recognizer_(speech_recognizer) {
    setWindowTitle("Vocette");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setFixedWidth(400);
    setStyleSheet("background:#111111; color:#eeeeee;");
    // Centres an assumed height of 650: a 1080-pixel screen gives y = 215, while a 600-pixel one
    // would give -25 and is held at 0 so the title bar stays reachable.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(20, std::max(0, (screen->geometry().height() - 650) / 2));

    auto* layout = new QVBoxLayout(this);
    status_pill_ = new QLabel(this);
    status_pill_->setAlignment(Qt::AlignCenter);
    toggle_button_ = new QPushButton(this);
    writing_mode_btn_ = new QPushButton(this);
    auto* cards = new QHBoxLayout();
    words_label_ = new QLabel("0", this);
    calls_label_ = new QLabel("0", this);
    cards->addWidget(new QLabel("WORDS", this));
    cards->addWidget(words_label_);
    cards->addWidget(new QLabel("CHARGES", this));
    cards->addWidget(calls_label_);
    log_text_ = new QPlainTextEdit(this);
    log_text_->setReadOnly(true);
    log_text_->setMinimumHeight(300);
    layout->addWidget(status_pill_);
    layout->addWidget(toggle_button_);
    layout->addWidget(writing_mode_btn_);
    layout->addLayout(cards);
    layout->addWidget(log_text_);
    set_listening_display(false);
    set_status("Ready", "#222222", "#666666");
    connect(toggle_button_, &QPushButton::clicked, this, [this] { on_toggle_button_click(); });
    connect(writing_mode_btn_, &QPushButton::clicked, this, [this] { toggle_writing_mode(); });

    // The callback captures the window, so nothing may call it after the window is gone; the
    // destructor resets the processor for that reason.
    LogCallback log = [this](const std::string& m) { log_message(m); };
    ai_processor_ = create_ai_processor(*speech_recognizer_.database_handle(), log);

    // The recognizer starts with writing off; every start of the program switches it on.
    toggle_writing_mode();
    start_ai_processing(ai_processor_.get(), log);
}

VocetteGUI::~VocetteGUI() {
    // Stop and join the AI threads while the window they report to still exists.
    ai_processor_.reset();
}

// The lambda takes its own copy of the text because it runs later, after the caller's string may
// be gone. With the window as context object, Qt drops calls still queued when the window is
// destroyed.
void VocetteGUI::log_message(const std::string& message) {
    log(message);
    QString text = QString::fromStdString(message);
    if (QThread::currentThread() == thread())
        show_message(text);
    else
        QMetaObject::invokeMethod(this, [this, text] { show_message(text); }, Qt::QueuedConnection);
}

// Touches widgets, so it must run on the UI thread; other code goes through log_message(). A
// counter label keeps its last value unless the message carries a new one.
void VocetteGUI::show_message(const QString& message) {
    log_text_->appendPlainText(message);
    log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
    UsageCards cards = parse_usage_message(message.toStdString());
    if (cards.words) words_label_->setText(QString::fromStdString(*cards.words));
    if (cards.api_calls) calls_label_->setText(QString::fromStdString(*cards.api_calls));
}

// The button names what the next click will do, not the current state: while listening it is red
// and says "Stop".
void VocetteGUI::set_listening_display(bool listening) {
    toggle_button_->setText(listening ? "Stop" : "Start");
    toggle_button_->setStyleSheet(face(listening ? kRed : kAccent, "black"));
}

void VocetteGUI::set_status(const QString& text, const QString& background, const QString& foreground) {
    status_pill_->setText(text);
    status_pill_->setStyleSheet(
        QString("background:%1; color:%2; border-radius:10px; padding:4px;").arg(background, foreground));
}

// The event is recorded before toggling, since is_running() would afterwards describe the new
// state and name the wrong action. Calling toggle_listening() directly leaves no click event.
void VocetteGUI::on_toggle_button_click() {
    Analytics::instance().track_dictation_button_clicked(speech_recognizer_.is_running() ? "stop" : "start");
    toggle_listening();
}

void VocetteGUI::toggle_listening() {
    if (!speech_recognizer_.is_running())
        start_listening();
    else
        stop_listening();
}

// The log is cleared first so that an error from start() remains readable. The display switches to
// listening before the attempt and is put back if a std::exception arrives.
void VocetteGUI::start_listening() {
    log_text_->clear();
    set_listening_display(true);
    set_status("Active Listening", "#1a3a2a", kAccent);
    try {
        speech_recognizer_.start();
    } catch (const std::exception& e) {
        log_message(std::string("Error starting recognition: ") + e.what());
        set_listening_display(false);
        set_status("Error", kRed, "white");
    }
}

void VocetteGUI::stop_listening() {
    speech_recognizer_.stop();
    set_listening_display(false);
    set_status("Ready", "#222222", "#666666");
}

// Flips whatever the recognizer currently holds. From off, `on` becomes true, writing is enabled
// and the button turns red, offering to disable it.
void VocetteGUI::toggle_writing_mode() {
    bool on = !speech_recognizer_.writing_enabled.load();
    speech_recognizer_.set_writing_enabled(on);
    Analytics::instance().track_writing_mode_toggled(on ? "enabled" : "disabled");
    writing_mode_btn_->setText(on ? "Disable writing mode" : "Enable writing mode");
    writing_mode_btn_->setStyleSheet(on ? face(kRed, "white") : face(kAccent, "black"));
    log_message(on ? "Writing mode enabled" : "Writing mode disabled");
}

// Minimizes the window in the ordinary way; no tray icon is involved.
void VocetteGUI::minimize_to_tray() { showMinimized(); }

// The flag lets the shutdown run once: QApplication::quit() can itself close the window, which
// comes back here through closeEvent(). It is never reset.
void VocetteGUI::quit_app() {
    if (quitting_) return;
    quitting_ = true;
    if (speech_recognizer_.is_running()) speech_recognizer_.stop();
    if (ai_processor_) ai_processor_->stop_scheduler();
    QApplication::quit();
}

void VocetteGUI::closeEvent(QCloseEvent* event) {
    quit_app();
    event->accept();
}

// These read the widgets directly, so a message logged from another thread appears only after the
// event loop has delivered it.
QString VocetteGUI::toggle_text() const { return toggle_button_->text(); }
QString VocetteGUI::status_text() const { return status_pill_->text(); }
QString VocetteGUI::writing_mode_text() const { return writing_mode_btn_->text(); }
QString VocetteGUI::log_text() const { return log_text_->toPlainText(); }
QString VocetteGUI::words_value() const { return words_label_->text(); }
QString VocetteGUI::api_calls_value() const { return calls_label_->text(); }

}  // namespace zuvo
