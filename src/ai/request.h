#pragma once
// The texts of one AI request: the phrases of an interval as JSON, the interval as clock times,
// the user prompt around them and the request body.
#include <string>
#include <vector>

#include "ai/local_time.h"
#include "base/text.h"  // the UTF-8 helpers reply and prompt texts are counted and cut with
#include "store/database.h"

namespace zuvo {

inline constexpr const char* kModel = "gpt-4o";
inline constexpr double kTemperature = 0.5;
inline constexpr int kMaxTokens = 6000;

// One object per phrase (speech_text, application_name, timestamp), indented by two blanks,
// everything outside ASCII as \u escapes; bytes that are not UTF-8 become U+FFFD.
std::string build_phrases_json(const std::vector<SpeechLogRow>& logs);

// "09:00 AM to 12:00 PM".
std::string format_interval_text(LocalTime start, LocalTime end);

std::string build_user_prompt(const std::string& phrases_json, const std::string& interval_text);

// The chat-completions body: model, the system and user messages, temperature, max_tokens.
std::string build_request_body(const std::string& system_prompt, const std::string& user_prompt,
                               const std::string& model = kModel);

}  // namespace zuvo
