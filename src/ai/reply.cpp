/*
 * Turns the text of a chat reply into JSON, then its topics and action items into field values of
 * bounded length. The text loses its code fence and surrounding prose before parsing, and a text
 * that can't be parsed is reported through the callback and yields nothing. JSON that parses but
 * has the wrong shape throws ReplyContractError instead, naming the topic or item by number. The
 * mapping functions take one topic or item at a time, fill gaps with defaults, and cut long fields
 * last, listing each cut field in the result.
 */
#include "ai/reply.h"

#include <cctype>

#include "ai/request.h"
#include "base/text.h"

namespace zuvo {

namespace {

struct ParserKind {
    char open, close;
    // How many characters of the reply the log quotes after a parse error.
    size_t shown;
    const char* name;  // " group" or ""
};



// Steps 1 and 2: the text without surrounding blanks and without a Markdown code fence.
std::string unfence(const std::string& text) {
    // Trimming comes first because a fence is recognised only at the very start of the text.
    std::string s = trim(text);
    if (s.rfind("```", 0) != 0) return s;
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = s.find('\n', start);
        lines.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // The whole opening line goes, so a language tag after the fence goes with it:
    // "```json\n[1]\n```" becomes "[1]".
    lines.erase(lines.begin());
    if (lines.empty()) throw std::runtime_error("the reply holds nothing but a code fence");
    // A reply with no closing fence, perhaps broken off early, keeps its last line.
    if (lines.back().rfind("```", 0) == 0) lines.pop_back();
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

std::optional<Json> parse_with(const std::optional<std::string>& text, const ParserKind& kind,
                               const LogCallback& report) {
    try {
        if (!text) throw std::runtime_error("the reply has no text content");
        std::string s = unfence(*text);
        // Cuts from the first opening to the last closing bracket to drop prose around the JSON:
        // in "Sure: [1, 2] ok" these are at 6 and 11, leaving "[1, 2]". Without such a pair the
        // whole text goes to the parser.
        size_t first = s.find(kind.open), last = s.rfind(kind.close);
        std::string candidate =
            (first != std::string::npos && last != std::string::npos && last > first) ? s.substr(first, last - first + 1)
                                                                                      : s;
        // The depth is checked on the raw text, so a reply nested too deeply is refused before a
        // JSON tree is built from it.
        if (!nesting_within(candidate))
            throw std::runtime_error("the reply nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return Json::parse(candidate);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser quotes the bytes it stopped at, which can be half a character.
        report(std::string("Error parsing AI response") + kind.name + ": " + make_valid_utf8(e.what()));
        // The text is present here, since only the parse call, reached after the check for an
        // absent text, throws parse_error.
        report("Response text: " + first_characters(*text, kind.shown) + "...");
    } catch (const std::exception& e) {
        report(std::string("Unexpected error parsing AI response") + kind.name + ": " + make_valid_utf8(e.what()));
    }
    return std::nullopt;
}

std::optional<std::string> text_of(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v.get<std::string>();
    // Numbers, booleans, lists and objects are stored as compact JSON, so 5 becomes "5"; invalid
    // UTF-8 is replaced, as dump would otherwise throw.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "primary" when truthy, else "alternative" when present (whatever its value), else the default.
std::optional<std::string> pick(const Json& obj, const char* primary, const char* alternative,
                                const std::string& fallback) {
    if (auto it = obj.find(primary); it != obj.end() && is_truthy(*it)) return text_of(*it);
    if (auto it = obj.find(alternative); it != obj.end()) return text_of(*it);
    return fallback;
}

// Recognises a missing date written out as a word, in any letter case, such as "None" or "NULL".
bool null_word(const std::string& s) {
    std::string l = to_lower(s);
    return l == "null" || l == "none";
}

std::string where(size_t topic_number) { return "topic " + std::to_string(topic_number); }

// Bounds one field, noting its name when it was cut.
void bound_field(std::string& text, size_t max_bytes, const char* name, std::vector<std::string>& cut) {
    if (bound_stored_text(text, max_bytes)) cut.emplace_back(name);
}
void bound_field(std::optional<std::string>& text, size_t max_bytes, const char* name, std::vector<std::string>& cut) {
    if (text) bound_field(*text, max_bytes, name, cut);
}

}  // namespace

bool bound_stored_text(std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return false;
    static const std::string ellipsis = "\u2026";
    // Leaves room for the ellipsis, three bytes in UTF-8: with a limit of 10, a longer text keeps
    // at most 7 bytes. The byte at this index is the first one dropped, so if it continues a
    // character, the cut moves back to that character's start.
    size_t end = max_bytes > ellipsis.size() ? max_bytes - ellipsis.size() : 0;
    // Back to the start of a character: never half a sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += ellipsis;
    return true;
}

std::optional<std::vector<Json>> parse_reply_group(const std::optional<std::string>& text, const LogCallback& report) {
    auto value = parse_with(text, ParserKind{'[', ']', 500, " group"}, report);
    if (!value) return std::nullopt;
    if (value->is_array()) return std::vector<Json>(value->begin(), value->end());
    // A lone value becomes a list of one, so callers handle a single topic like several.
    return std::vector<Json>{std::move(*value)};
}

std::optional<Json> parse_reply_single(const std::optional<std::string>& text, const LogCallback& report) {
    return parse_with(text, ParserKind{'{', '}', 200, ""}, report);
}

// Empty strings, lists and objects, zero, false and null count as absent. The strings "0" and
// "false" are not empty and so are truthy.
bool is_truthy(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    case Json::value_t::binary: return !v.get_binary().empty();
    default: return false;
    }
}

// A missing key or an empty string means no items; any other value that is not a list, null
// included, throws.
std::vector<Json> action_items_of(const Json& topic, size_t topic_number) {
    if (!topic.is_object()) throw ReplyContractError(where(topic_number) + " is not a JSON object");
    auto it = topic.find("action_items");
    if (it == topic.end()) return {};
    if (it->is_array()) return std::vector<Json>(it->begin(), it->end());
    if (it->is_string() && it->get_ref<const std::string&>().empty()) return {};
    throw ReplyContractError("\"action_items\" of " + where(topic_number) + " is not a list");
}

SummaryValues map_topic(const Json& topic, size_t topic_number) {
    auto items = action_items_of(topic, topic_number);
    SummaryValues s;
    // The title stays absent when "topic_title" is falsy and "title" is null; the default applies
    // only if "title" is missing altogether.
    s.title = pick(topic, "topic_title", "title", "Untitled Task");
    s.description = pick(topic, "summary", "description", "").value_or("");
    s.category = pick(topic, "primary_app_context", "category", "General").value_or("");
    if (auto it = topic.find("activity_type"); it != topic.end())
        s.activity_type = text_of(*it).value_or("null");
    else
        s.activity_type = "active_work";
    s.priority = "medium";
    // The topic takes its priority and due date from its first action item alone; later items have
    // no say.
    if (!items.empty()) {
        const Json& first = items.front();
        if (!first.is_object())
            throw ReplyContractError("action item 1 of " + where(topic_number) + " is not a JSON object");
        if (auto p = first.find("priority"); p != first.end()) {
            if (!p->is_string())
                throw ReplyContractError("\"priority\" of action item 1 of " + where(topic_number) + " is not text");
            std::string l = to_lower(p->get<std::string>());
            // "High" is stored as "high", while an unknown word such as "urgent" leaves "medium".
            if (l == "high" || l == "medium" || l == "low") s.priority = l;
        }
        // Null, an empty string or zero leaves the date absent; a truthy value that is not text,
        // such as 5, throws.
        if (auto d = first.find("due_date"); d != first.end() && is_truthy(*d)) {
            if (!d->is_string())
                throw ReplyContractError("\"due_date\" of action item 1 of " + where(topic_number) + " is not text");
            if (!null_word(d->get<std::string>())) s.due_date = d->get<std::string>();
        }
    }
    bound_field(s.title, kMaxStoredTitleBytes, "title", s.cut);
    bound_field(s.description, kMaxStoredTextBytes, "summary", s.cut);
    bound_field(s.category, kMaxStoredTitleBytes, "category", s.cut);
    bound_field(s.due_date, kMaxStoredTitleBytes, "due_date", s.cut);
    return s;
}

ActionValues map_action_item(const Json& item, size_t topic_number, size_t item_number) {
    std::string at = "action item " + std::to_string(item_number) + " of " + where(topic_number);
    if (!item.is_object()) throw ReplyContractError(at + " is not a JSON object");
    ActionValues a;
    a.title = pick(item, "task", "title", "").value_or("");
    std::string assignee;
    // A truthy value is never null, so text_of has a text to dereference here.
    if (auto it = item.find("assignee_context"); it != item.end() && is_truthy(*it)) assignee = *text_of(*it);
    // The assignee is kept inside the title: "Team" and "Send file" give "[Team] Send file". "Me",
    // matched exactly, adds no prefix.
    if (!assignee.empty() && assignee != "Me") a.title = "[" + assignee + "] " + a.title;
    if (auto d = item.find("due_date"); d != item.end()) {
        if (d->is_string()) {
            // An empty string is stored as it is here, whereas the topic's due date skips it.
            if (!null_word(d->get<std::string>())) a.due_date = d->get<std::string>();
        } else if (is_truthy(*d)) {
            throw ReplyContractError("\"due_date\" of " + at + " is not text");
        }
    }
    // Cutting after the prefix is added makes the assignee count towards the title's limit.
    bound_field(a.title, kMaxStoredTitleBytes, "task", a.cut);
    bound_field(a.due_date, kMaxStoredTitleBytes, "due_date", a.cut);
    return a;
}

}  // namespace zuvo
