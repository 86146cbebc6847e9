#pragma once
// The Speech page: the engine, and the fields and service checks of the engine chosen; for the
// offline Whisper engine the model, downloaded here with its progress and removable.
#include <atomic>
#include <memory>
#include <thread>

#include "gui/settings/settings_page.h"

class QComboBox;
class QProgressBar;
class QScrollArea;

namespace zuvo {

namespace whisper {
struct DownloadProgress;
}

class RoundedButton;

class SpeechPage : public SettingsPage {
public:
    SpeechPage(SettingsWindowContext& context, QWidget* parent);
    ~SpeechPage() override;
    void edit(Settings& s) const override;

    // Opens the page at the model's Download button (the main window's "get the model" link).
    void point_at_download();

private:
    void show_engine_fields();
    void add_whisper_fields();
    void show_model_state();
    void start_download();
    void download_progress(const whisper::DownloadProgress& p);
    void download_ended(int outcome, const QString& text);
    std::string chosen_model() const;

    QComboBox* engine_ = nullptr;
    QLabel* explanation_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* whisper_row_ = nullptr;
    QComboBox* model_ = nullptr;
    QLabel* model_state_ = nullptr;
    QLabel* progress_text_ = nullptr;
    QProgressBar* progress_ = nullptr;
    RoundedButton* download_ = nullptr;
    RoundedButton* cancel_ = nullptr;
    RoundedButton* remove_ = nullptr;
    RoundedButton* folder_ = nullptr;
    struct Download;
    std::shared_ptr<Download> download_state_;
};

}  // namespace zuvo
