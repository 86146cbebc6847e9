/*
 * Lays out the three fields of the AI service and a check that tries them as typed.
 */
#include "gui/settings/ai_notes_page.h"

#include "ai/chat_client.h"
#include "gui/settings/settings_window.h"
#include "gui/theme.h"

namespace zuvo {

AiNotesPage::AiNotesPage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::AiNotes, context, parent) {
    add_label("Eight times a day the phrases of the hours before go to this service for summaries and action items.",
              ui_font(9), COLOR_TEXT_GREY);
    add_field("ai_base_url");
    add_field("ai_api_key");
    add_field("ai_model");
    // The outer function reads the fields when it is called; the job it returns owns copies of the
    // three strings, so it touches no widget however late it runs.
    add_check("check_ai", [this] {
        const std::string url = field_text("ai_base_url"), key = field_text("ai_api_key"), model = field_text("ai_model");
        return [url, key, model] { return check_chat_service(url, key, model); };
    });
    finish();
}

}  // namespace zuvo
