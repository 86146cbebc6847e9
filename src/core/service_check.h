#pragma once
// The answer of a "Check" request in words: whether a service's address and key work.
#include <chrono>
#include <string>

#include "core/web_client.h"

namespace zuvo {

struct ServiceCheck {
    bool accepted = false;
    std::string text;  // "Key accepted", "The service refused the key (401)", "Could not reach ..."
};

// The words for an answer: `status` 0 when no answer came (`detail` says why; only then is it
// shown), else the HTTP status. `key_sent` tells "Key accepted" from a service that needs none.
ServiceCheck describe_check(int status, const std::string& origin, const std::string& detail, bool key_sent);

// The timeouts of a check: short, since the user waits for it.
inline WebTimeouts check_timeouts() {
    return WebTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(20000),
                       std::chrono::milliseconds(20000)};
}

}  // namespace zuvo
