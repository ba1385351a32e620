/*
 * Checks the advanced settings page's load and save against the fixture's recording runner and, in
 * the last test, against a real FSAppRunner writing its settings file. load copies the stored
 * proxy fields and the notification flag into an AdvancedForm. save checks the port before writing
 * anything, writes the form, and keeps fields the form lacks, such as sync frequency and icon
 * choice. Each save shows exactly one prompt for its outcome. The proxy password must reach the
 * secret store rather than the file.
 */
#include "ShellFixture.h"

#include <AdvancedSettingsPage.h>
#include <FSAppRunner.h>
#include <FSAppRunnerDesktop.h>
#include <SecretStore.h>
#include <TempDir.h>
#include <VariantRow.h>

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

using namespace Ombrix::Sync;
using Kind = Ombrix::RecordingPrompts::Kind;

namespace {

// The desktop's secret store as a map: the test never reaches a real keyring.
class MemorySecretStore : public SecretStore {
public:
    // Secrets are keyed by kind and scope joined with '|', so the last test can look up 'proxy|'
    // plus the config path.
    bool available() override { return true; }
    bool store(const std::string& kind, const std::string& scope, const std::string& secret) override
    {
        secrets[kind + "|" + scope] = secret;
        return true;
    }
    bool lookup(const std::string& kind, const std::string& scope, std::string& secret) override
    {
        auto it = secrets.find(kind + "|" + scope);
        if (it == secrets.end())
            return false;
        secret = it->second;
        return true;
    }
    // Clearing a key that is absent still reports success.
    bool clear(const std::string& kind, const std::string& scope) override
    {
        secrets.erase(kind + "|" + scope);
        return true;
    }
    std::map<std::string, std::string> secrets;
};

class AdvancedSettingsPageTest : public ShellFixture {
protected:
    // Builds a form with fixed proxy credentials and notifications disabled, so that only host and
    // port vary between calls.
    AdvancedForm form(const std::string& host, const std::string& port)
    {
        AdvancedForm f;
        f.host = host;
        f.port = port;
        f.user = "pu";
        f.password = "proxy-pw";
        f.disableNotifications = true;
        return f;
    }
};

} // namespace

TEST_F(AdvancedSettingsPageTest, LoadShowsTheStoredValues)
{
    runner.advanced = {"proxy.lan", "3128", "pu", "pw", 300, true, true};
    const AdvancedForm f = AdvancedSettingsPage::load(runner);
    EXPECT_EQ("proxy.lan", f.host);
    EXPECT_EQ("3128", f.port);
    EXPECT_EQ("pu", f.user);
    EXPECT_EQ("pw", f.password);
    EXPECT_TRUE(f.disableNotifications);
}

TEST_F(AdvancedSettingsPageTest, SaveKeepsTheFrequencyAndIconItDoesNotShow)
{
    // The stored frequency of 300 and the icon flag in the last field are values the form does not
    // carry, so save must leave them as they were.
    runner.advanced = {"old", "1", "", "", 300, false, true};
    EXPECT_EQ(AdvancedSettingsPage::SaveResult::Saved,
              AdvancedSettingsPage::save(runner, *prompts, form("proxy.lan", "8080")));
    EXPECT_EQ("proxy.lan", runner.advanced.host);
    EXPECT_EQ("8080", runner.advanced.port);
    EXPECT_EQ("pu", runner.advanced.user);
    EXPECT_EQ("proxy-pw", runner.advanced.password);
    EXPECT_TRUE(runner.advanced.disableNotifications);
    EXPECT_EQ(300, runner.advanced.syncFrequency);
    EXPECT_TRUE(runner.advanced.useWhiteProgressIcon);
    ASSERT_EQ(1u, prompts->count());
    EXPECT_EQ("Advanced Settings Set", prompts->prompts()[0].title);
    EXPECT_EQ("Restart sync app to apply the new settings", prompts->prompts()[0].text);
}

TEST_F(AdvancedSettingsPageTest, PortIsCheckedBeforeAnythingIsWritten)
{
    struct Case {
        const char* port;
        bool valid;
    };
    // Only plain ASCII digits with a value from 1 to 65535 pass, and leading zeros are allowed
    // ('00080' is 80). Signs, spaces, exponents, letters and non-ASCII bytes fail, while an empty
    // port is allowed.
    const Case cases[] = {
        {"", true},      {"1", true},     {"8080", true},  {"65535", true}, {"00080", true},
        {"0", false},    {"65536", false}, {"-1", false},  {"+80", false},  {" 80", false},
        {"80a", false},  {"8 0", false},  {"999999", false}, {"1e3", false}, {"\xD9\xA1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(c.valid, AdvancedSettingsPage::validPort(c.port));
        runner.calls.clear();
        prompts->clear();
        const auto result = AdvancedSettingsPage::save(runner, *prompts, form("proxy.lan", c.port));
        EXPECT_EQ(c.valid ? AdvancedSettingsPage::SaveResult::Saved : AdvancedSettingsPage::SaveResult::BadPort, result);
        // A rejected port must leave the runner untouched, so no call is recorded; a valid one
        // records at least one write.
        EXPECT_EQ(c.valid, !runner.calls.empty());
        // Both outcomes show one prompt: the restart notice or the port error.
        ASSERT_EQ(1u, prompts->count());
        if (!c.valid) {
            EXPECT_EQ("Error", prompts->prompts()[0].title);
            EXPECT_EQ(AdvancedSettingsPage::kBadPortMessage, prompts->prompts()[0].text);
        }
    }
}

TEST_F(AdvancedSettingsPageTest, AllFieldsEmptyIsSavedAndAFailedWriteIsReported)
{
    AdvancedForm empty;
    // An all-empty form saves, because an empty port counts as valid.
    EXPECT_EQ(AdvancedSettingsPage::SaveResult::Saved, AdvancedSettingsPage::save(runner, *prompts, empty));
    EXPECT_EQ("Restart sync app to apply the new settings", prompts->prompts().back().text);

    // Making the runner's write fail turns the same save into WriteFailed, with an error prompt
    // instead of the restart notice.
    runner.advancedWriteResult = false;
    prompts->clear();
    EXPECT_EQ(AdvancedSettingsPage::SaveResult::WriteFailed,
              AdvancedSettingsPage::save(runner, *prompts, form("proxy.lan", "3128")));
    ASSERT_EQ(1u, prompts->count());
    EXPECT_EQ("Error", prompts->prompts()[0].title);
    EXPECT_NE("Restart sync app to apply the new settings", prompts->prompts()[0].text);
}

// The same save through the real runner and its settings file.
TEST_F(AdvancedSettingsPageTest, SaveThroughTheRunnerKeepsTheSettingsFilesOtherValues)
{
    // The settings file is seeded with values the page never shows, so the check after the runner
    // is gone proves that save rewrote only its own fields.
    TestSupport::TempDir dir;
    const std::string config = dir / "syncclientconfig.xml";
    {
        Ombrix::Data::VariantRow row;
        row["syncfolderlocation"] = std::string("DEFAULT");
        row["syncfrequency"] = 300;
        row["usewhiteprogressicon"] = true;
        row["skipregex"] = std::string("\\.tmp$");
        ASSERT_TRUE(row.write(config));
    }
    auto secrets = std::make_shared<MemorySecretStore>();
    FSAppRunner::Options options;
    options.configFilePath = config;
    options.secrets = secrets;
    {
        // The runner and its desktop view live in this scope, so the file is read back below only
        // after both are destroyed.
        FSAppRunner real("/usr/bin", dir / "data", dir / "Sync", "information", options);
        FSAppRunnerDesktop view(real);
        ASSERT_EQ(AdvancedSettingsPage::SaveResult::Saved,
                  AdvancedSettingsPage::save(view, *prompts, form("proxy.lan", "3128")));
        const AdvancedForm loaded = AdvancedSettingsPage::load(view);
        EXPECT_EQ("proxy.lan", loaded.host);
        EXPECT_EQ("3128", loaded.port);
        EXPECT_EQ("proxy-pw", loaded.password);
        EXPECT_TRUE(loaded.disableNotifications);
    }
    Ombrix::Data::VariantRow row;
    ASSERT_TRUE(row.read(config));
    EXPECT_EQ(300, row.find("syncfrequency")->getInt());
    EXPECT_TRUE(row.find("usewhiteprogressicon")->getBool());
    EXPECT_EQ("\\.tmp$", row.find("skipregex")->getString());
    EXPECT_EQ("", row.find("httpproxypassword") ? row.find("httpproxypassword")->getString() : "")
        << "the proxy password is never kept in the file";
    ASSERT_EQ(1u, secrets->secrets.count("proxy|" + config)) << "it goes to the login's secret store";
    EXPECT_EQ("proxy-pw", secrets->secrets["proxy|" + config]);
    // Replaces the root logger's channel with a null channel, so later log output is discarded.
    Poco::AutoPtr<Poco::NullChannel> null(new Poco::NullChannel);
    Poco::Logger::root().setChannel(null);
    Poco::Logger::setChannel("", null);
}
