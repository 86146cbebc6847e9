#pragma once
// Where keys live when they are not in settings.ini: the desktop's keyring. Qt-free, so that
// settings can be read through it and tests can hand in a fake.
#include <string>

namespace zuvo {

struct SecretResult {
    enum class Status {
        ok,           // read, written or removed
        not_found,    // no such entry
        unavailable,  // no keyring reachable (no service, locked and not unlocked, refused)
        failed,       // the keyring answered with an error
    };
    Status status = Status::unavailable;
    std::string value;  // the secret, for a read that found it
    std::string error;  // the keyring's reason, never the secret
    bool ok() const { return status == Status::ok; }
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretResult read(const std::string& key) = 0;
    virtual SecretResult write(const std::string& key, const std::string& value) = 0;
    virtual SecretResult remove(const std::string& key) = 0;
};

}  // namespace zuvo
