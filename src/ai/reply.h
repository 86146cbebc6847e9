#pragma once
// Reading the service's reply: pulling JSON out of free text, and turning topic objects and their
// action items into the values of a summary and an action.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log_callback.h"
#include "core/web_client.h"

namespace zuvo {

using Json = nlohmann::ordered_json;

// The JSON array in a reply as the list of its elements (any other JSON value as a list of one).
// Absent, after reporting why, when nothing can be parsed. `text` absent: the reply had no text.
std::optional<std::vector<Json>> parse_reply_group(const std::optional<std::string>& text, const LogCallback& report);
// The JSON object in a reply (or the whole text as JSON), whatever its kind.
std::optional<Json> parse_reply_single(const std::optional<std::string>& text, const LogCallback& report);

// A reply whose shape breaks the reply contract so that its group cannot be processed.
class ReplyContractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// false for null, false, 0, "", [] and {}.
bool is_truthy(const Json& value);

// The most bytes (UTF-8) a summary's text may hold when it is stored, and its title, category
// and due date, and an action item's title and due date. The service may send megabytes in one
// field; what is longer is stored cut, ending in "…", and the cut is logged.
inline constexpr size_t kMaxStoredTextBytes = 64 * 1024;
inline constexpr size_t kMaxStoredTitleBytes = 4 * 1024;

// Cuts `text` to at most `max_bytes` bytes, "…" included, never inside a character; true when it
// was cut.
bool bound_stored_text(std::string& text, size_t max_bytes);

struct SummaryValues {
    std::optional<std::string> title;  // absent: the reply gave a null title, which the store refuses
    std::string description;
    std::string category;
    std::string priority;
    std::optional<std::string> due_date;
    std::string activity_type;
    std::vector<std::string> cut;  // the reply's keys whose text was cut to the bound
};

struct ActionValues {
    std::string title;  // empty: not saved
    std::optional<std::string> due_date;
    std::vector<std::string> cut;  // as for SummaryValues
};

// The topic's action items; a missing key, an empty list and an empty text give none.
// Throws ReplyContractError for a topic that is no object or action items that are no list.
std::vector<Json> action_items_of(const Json& topic, size_t topic_number);
SummaryValues map_topic(const Json& topic, size_t topic_number);
ActionValues map_action_item(const Json& item, size_t topic_number, size_t item_number);

}  // namespace zuvo
