#pragma once
// The answer of a "Check" request in words: whether a service's address and key work.
#include <chrono>
#include <functional>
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

// Runs `check` on a thread of its own, since it blocks for up to its time limits, and gives the
// answer (an exception's sentence as a refusal) to `done` on that thread. Nothing waits for the
// thread: a window closed meanwhile does not wait for the answer, so `done` must find out itself
// whether whoever asked is still there.
void run_check_in_background(std::function<ServiceCheck()> check, std::function<void(const ServiceCheck&)> done);

}  // namespace zuvo
