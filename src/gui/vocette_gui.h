#pragma once
// The main window: starts and stops listening, switches writing mode, shows the log and the
// usage counters, runs AI processing, and quits. Plain widgets for now; the themed layout comes later.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zuvo {

class SpeechRecognizer;
class AIProcessor;

class VocetteGUI : public QWidget {
    Q_OBJECT
public:
    explicit VocetteGUI(SpeechRecognizer& speech_recognizer, QWidget* parent = nullptr);
    ~VocetteGUI() override;

    // Callable from any thread: writes the log file at once, shows the message on the UI thread.
    void log_message(const std::string& message);

    void on_toggle_button_click();
    void toggle_listening();
    void start_listening();
    void stop_listening();
    void toggle_writing_mode();
    void minimize_to_tray();
    void quit_app();

    // What the window shows, for tests.
    QString toggle_text() const;
    QString status_text() const;
    QString writing_mode_text() const;
    QString log_text() const;
    QString words_value() const;
    QString api_calls_value() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_message(const QString& message);
    void set_listening_display(bool listening);
    void set_status(const QString& text, const QString& background, const QString& foreground);

    SpeechRecognizer& speech_recognizer_;
    std::unique_ptr<AIProcessor> ai_processor_;
    QPushButton* toggle_button_ = nullptr;
    QLabel* status_pill_ = nullptr;
    QPushButton* writing_mode_btn_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;
    QLabel* words_label_ = nullptr;
    QLabel* calls_label_ = nullptr;
    bool quitting_ = false;
};

// Reads the usage-statistics message: the value of "words typed" and "api calls", when present.
struct UsageCards {
    std::optional<std::string> words;
    std::optional<std::string> api_calls;
};
UsageCards parse_usage_message(const std::string& message);

}  // namespace zuvo
