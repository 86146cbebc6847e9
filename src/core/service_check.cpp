#include "core/service_check.h"

#include <exception>
#include <thread>

namespace zuvo {

ServiceCheck describe_check(int status, const std::string& origin, const std::string& detail, bool key_sent) {
    if (status == 0) return {false, "Could not reach " + origin + (detail.empty() ? "" : ": " + detail)};
    if (status >= 200 && status < 300)
        return {true, key_sent ? "Key accepted" : "The service answered; it asked for no key"};
    if (status == 401 || status == 403) return {false, "The service refused the key (" + std::to_string(status) + ")"};
    // The service's own text is left out: some echo part of the key.
    if (status == 404) return {false, "The service answered 404 (not found): check the address and the model"};
    if (status == 400) return {false, "The service refused the request (400): check the model and the language"};
    if (status == 429) return {false, "The service is busy or the account is over its limit (429)"};
    // Redirects and server errors end here: 503 reads "The service answered 503".
    return {false, "The service answered " + std::to_string(status)};
}

void run_check_in_background(std::function<ServiceCheck()> check, std::function<void(const ServiceCheck&)> done) {
    std::thread([check = std::move(check), done = std::move(done)] {
        ServiceCheck answer;
        try {
            answer = check();
        } catch (const std::exception& e) {
            answer = {false, e.what()};
        }
        if (done) done(answer);
    }).detach();
}

}  // namespace zuvo
