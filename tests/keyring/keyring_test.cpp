// The real desktop keyring (GNOME keyring on a D-Bus session of the test's own; see
// with-keyring.sh) and a program without one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/settings.h"
#include "keyring/keyring.h"

using zuvo::SecretResult;

namespace {
// Only the variable's presence counts, so an empty value also turns the keyring test on.
bool in_keyring_session() { return std::getenv("ZUVO_TEST_KEYRING") != nullptr; }
}  // namespace

TEST(SystemKeyring, WritesReadsAndRemovesAKey) {
    if (!in_keyring_session()) GTEST_SKIP() << "needs the keyring session of with-keyring.sh";
    zuvo::SystemKeyring keyring;
    EXPECT_EQ(keyring.read("ai_api_key").status, SecretResult::Status::not_found);
    // The message is evaluated only when the assertion fails, so the second write, of "x", does
    // not disturb a passing run. The non-ASCII letters check that the value comes back byte for
    // byte.
    ASSERT_TRUE(keyring.write("ai_api_key", "sk-test-1234 ünïcode").ok()) << keyring.write("ai_api_key", "x").error;
    EXPECT_EQ(keyring.read("ai_api_key").value, "sk-test-1234 ünïcode");
    ASSERT_TRUE(keyring.write("ai_api_key", "second").ok());  // replaced, not added beside
    EXPECT_EQ(keyring.read("ai_api_key").value, "second");

    zuvo::Settings s;
    // Differs from the stored "second", so the equality below proves that the keyring's value
    // replaced the file's.
    s.ai_api_key = "from-file";
    auto read = zuvo::read_secrets_from_keyring(s, keyring, [](const std::string&) { return std::optional<std::string>(); });
    EXPECT_TRUE(read.reachable);
    EXPECT_EQ(s.ai_api_key, "second");

    EXPECT_TRUE(keyring.remove("ai_api_key").ok());
    EXPECT_EQ(keyring.read("ai_api_key").status, SecretResult::Status::not_found);
    EXPECT_TRUE(keyring.remove("ai_api_key").ok());  // removing what is gone is fine
}

TEST(SystemKeyring, WithoutASessionBusItSaysSoAtOnce) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before unsetenv, since the pointer from getenv may not outlive a change to the
    // environment.
    std::string address = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string runtime_dir = runtime ? runtime : "";
    // The bus can also be found as a socket in the runtime folder, so both variables have to go.
    unsetenv("XDG_RUNTIME_DIR");
    zuvo::SystemKeyring keyring;
    SecretResult r = keyring.write("speech_key", "k");
    EXPECT_EQ(r.status, SecretResult::Status::unavailable);
    EXPECT_FALSE(r.error.empty());
    // Put back only if it was set, so a variable that was absent stays absent for later tests.
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (runtime) setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
}
