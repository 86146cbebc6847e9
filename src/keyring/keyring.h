#pragma once
// The desktop keyring through QtKeychain (Secret Service on Linux, Keychain on macOS, the
// Credential Store on Windows). Entries are named by the setting under the service "zuvo".
//
// A keyring may answer late (a locked one waits for its unlock prompt) or never. QtKeychain's
// backends call back into their job whenever the answer comes, so a job is never destroyed while
// it waits: it deletes itself once it has finished, and whoever stopped waiting for it no longer
// hears of it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/secret_store.h"
#include "core/settings.h"

namespace zuvo {

// How long start-up gives the keyring for all keys together.
inline constexpr std::chrono::seconds kStartupKeyringWait{10};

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

// Reads `keys` on the event loop of the calling thread, without blocking it: the keyring takes
// one request at a time, so they go one after another, and one deadline covers them all. `done`
// runs once on that loop, when every key has its answer, when the keyring said it is not there,
// or when `timeout` has passed; keys without an answer then count as unreachable. Destroyed
// before then, `done` is never called; it must not be destroyed inside `done`. Needs a Qt
// application object.
class BackgroundKeyringRead {
public:
    BackgroundKeyringRead(std::vector<std::string> keys, std::chrono::milliseconds timeout,
                          std::function<void(KeyringAnswers)> done);
    ~BackgroundKeyringRead();
    BackgroundKeyringRead(const BackgroundKeyringRead&) = delete;
    BackgroundKeyringRead& operator=(const BackgroundKeyringRead&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same, waiting for it on an event loop of its own (a Qt application object is made for the
// call when there is none). `stop` is asked every 50 ms; when it says so the wait ends at once and
// the keys not answered yet count as unreachable.
KeyringAnswers read_keyring(const std::vector<std::string>& keys, std::chrono::milliseconds timeout,
                            const std::function<bool()>& stop = {});

// One log line on what start-up took from the keyring (names of keys only), or why none was used.
void report_keyring_read(const KeyringRead& read);

}  // namespace zuvo
