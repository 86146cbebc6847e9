/*
 * Builds the texts of one AI request in stages: speech rows become a JSON array, the array and the
 * clock interval go into the user prompt, and that prompt joins the system prompt and model in the
 * request body. The phrases are therefore escaped twice, first as JSON and again as part of a
 * string literal, so a quote in the speech reaches the body as \\\". The functions share no state
 * and work on their arguments alone.
 */
#include "ai/request.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace zuvo {

using ordered_json = nlohmann::ordered_json;

std::string build_phrases_json(const std::vector<SpeechLogRow>& logs) {
    ordered_json arr = ordered_json::array();
    for (const auto& row : logs) {
        ordered_json o = ordered_json::object();
        o["speech_text"] = row.speech_text;
        // An absent application name becomes an empty string, so the objects all carry the same
        // three keys.
        o["application_name"] = row.application_name.value_or("");
        o["timestamp"] = row.timestamp;
        arr.push_back(std::move(o));
    }
    return arr.dump(2, ' ', true, ordered_json::error_handler_t::replace);
}

std::string format_interval_text(LocalTime start, LocalTime end) {
    return format_12h(start) + " to " + format_12h(end);
}

std::string build_user_prompt(const std::string& phrases_json, const std::string& interval_text) {
    const std::string indent(12, ' ');
    std::string prompt;
    prompt.reserve(phrases_json.size() + interval_text.size() + 100);
    prompt.append("\n").append(indent).append("User dectations:\n").append(indent).append(phrases_json);
    prompt.append("\n\n").append(indent).append("time_interval:\n").append(indent).append(interval_text);
    prompt.append("\n").append(indent);
    return prompt;
}

namespace {

// A JSON string literal of valid UTF-8 text. Written by hand because the user prompt of a busy
// interval is a megabyte, mostly escapes, and the general serializer takes most of the request's
// build time on it.
void append_json_string(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, a byte of 0x80 or more is negative; without the cast it would pass
        // the test below 0x20 and be escaped as a control character.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

}  // namespace

std::string build_request_body(const std::string& system_prompt, const std::string& user_prompt,
                               const std::string& model) {
    std::string body;
    // The extra tenth leaves room for escapes in the user prompt; a prompt with more of them still
    // works, at the cost of a reallocation.
    body.reserve(system_prompt.size() + user_prompt.size() * 11 / 10 + model.size() + 160);
    body += "{\"model\":";
    append_json_string(body, is_valid_utf8(model) ? model : make_valid_utf8(model));
    body += ",\"messages\":[{\"role\":\"system\",\"content\":";
    append_json_string(body, is_valid_utf8(system_prompt) ? system_prompt : make_valid_utf8(system_prompt));
    body += "},{\"role\":\"user\",\"content\":";
    append_json_string(body, is_valid_utf8(user_prompt) ? user_prompt : make_valid_utf8(user_prompt));
    body += "}],\"temperature\":0.5,\"max_tokens\":" + std::to_string(kMaxTokens) + "}";
    return body;
}

}  // namespace zuvo
