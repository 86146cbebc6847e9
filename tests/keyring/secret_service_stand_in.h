#pragma once
// A private session bus with a stand-in for the desktop keyring on it (secret_service_stand_in.py)
// that answers late, answers every call with an error, or never answers.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {

class SecretServiceStandIn {
public:
    enum class Mode { answer, fail, hang };
    // `delay`: how late every call is answered (answer, fail). `secrets`: the entries of service
    // "zuvo" by key (answer).
    explicit SecretServiceStandIn(Mode mode, std::chrono::milliseconds delay = {},
                                  const std::map<std::string, std::string>& secrets = {});

    // DBUS_SESSION_BUS_ADDRESS for programs that should meet this keyring.
    const std::string& address() const { return address_; }
    // The calls it was sent, one line each: "OpenSession plain", "SearchItems speech_key plaintext", ...
    std::vector<std::string> calls() const;
    // The keys it was asked to search for, each once, in the order first asked.
    std::vector<std::string> keys_asked() const;

private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> service_;
};

}  // namespace zuvo::test
