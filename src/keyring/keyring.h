#pragma once
// The desktop keyring through QtKeychain (Secret Service on Linux, Keychain on macOS, the
// Credential Store on Windows). Entries are named by the setting under the service "zuvo".
#include <chrono>
#include <memory>

#include "core/secret_store.h"
#include "core/settings.h"

namespace zuvo {

class SystemKeyring : public SecretStore {
public:
    // Each call waits at most `timeout` for the keyring; a keyring that does not answer counts as
    // unreachable. Needs a Qt application object; one is made for the call when there is none.
    explicit SystemKeyring(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~SystemKeyring() override;
    SecretResult read(const std::string& key) override;
    SecretResult write(const std::string& key, const std::string& value) override;
    SecretResult remove(const std::string& key) override;

private:
    std::chrono::milliseconds timeout_;
};

// One log line on what start-up took from the keyring (names of keys only), or why none was used.
void report_keyring_read(const KeyringRead& read);

}  // namespace zuvo
