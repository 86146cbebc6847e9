// The settings window with the real desktop keyring (with-keyring.sh): a key saved in the window
// is what the next start reads, and settings.ini holds none.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "core/settings.h"
#include "gui/settings/settings_window.h"
#include "keyring/keyring.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

std::optional<std::string> no_variables(const std::string&) { return std::nullopt; }

TEST(SettingsWindowKeyring, AKeySavedInTheWindowIsReadAtTheNextStartAndTheFileHoldsNone) {
    if (!std::getenv("ZUVO_TEST_KEYRING")) GTEST_SKIP() << "needs the keyring session of with-keyring.sh";
    TempDir dir;
    const auto ini = dir / "settings.ini";
    // A key an earlier version kept in the file.
    write_file(ini, "# mine\nspeech_key=old-in-file\nai_model=m\n");
    SettingsWindowContext c;
    c.settings_file = ini;
    c.env = no_variables;
    c.current = Settings::load(ini, no_variables);
    c.make_keyring = [] { return std::make_unique<SystemKeyring>(); };
    c.list_devices = [] { return std::vector<InputDevice>{}; };
    SettingsWindow window(std::move(c));
    ASSERT_TRUE(window.keyring_reachable());
    auto* key = window.findChild<QLineEdit*>("speech_key");
    ASSERT_NE(key, nullptr);
    key->setText("new-azure-key");
    ASSERT_TRUE(window.save());
    EXPECT_EQ(read_file(ini), "# mine\nai_model=m\n");

    // The next start: the file, then the keyring.
    Settings next = Settings::load(ini, no_variables);
    EXPECT_EQ(next.speech_key, "");
    SystemKeyring keyring;
    KeyringRead read = read_secrets_from_keyring(next, keyring, no_variables);
    EXPECT_TRUE(read.reachable);
    EXPECT_EQ(next.speech_key, "new-azure-key");
    EXPECT_TRUE(keyring.remove("speech_key").ok());
}

}  // namespace
}  // namespace zuvo::test
