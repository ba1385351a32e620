// The browser's data store with the real connector against the fake server over loopback.

#include "BrowserDataStore.h"
#include "BrowserFavorites.h"
#include "FakeCloudServer.h"
#include "LevelLogCapture.h"
#include "RecordingUiEventSink.h"

#include <OmbrixConstants.h>

#include <gtest/gtest.h>

using Ombrix::Sync::BrowserDataStore;

namespace {

// The one account SetUp registers; settings() logs in with these credentials.
const std::string kAccount = "alice";
const std::string kPassword = "pw-alice";

// Builds the one-record settings list that init reads: server URL, account, password and login
// mode "0"; the device-code test switches that record to mode "1" with a device code instead.
RecordList settingsFor(const std::string& url, const std::string& account, const std::string& password)
{
    RecordMap map = makeRecordMap();
    (*map)[Ombrix::URL_KEY] = url;
    (*map)[Ombrix::PROFILE_KEY] = account;
    (*map)[Ombrix::PASSWORD_KEY] = password;
    (*map)[Ombrix::LOGINMODE_KEY] = "0";
    return RecordList{map};
}

// Collects each entry's name field in listing order, which is the form the listing checks compare.
std::vector<std::string> names(const RecordList& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(recordValue(e, "name"));
    return out;
}

} // namespace

class DataStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording sink is installed before any login so the dialog counts see events raised
        // by init; TearDown removes it so later tests do not write into this fixture's sink.
        Ombrix::Sync::UiEventSink::install(events);
        // Every test starts from the same tree: two files and one subfolder under /alice/Docs.
        server.state().addAccount(kAccount, kPassword);
        server.state().putFile(kAccount, "/alice/Docs/a.txt", "aaa");
        server.state().putFile(kAccount, "/alice/Docs/b.pdf", "bbb");
        server.state().makeFolder(kAccount, "/alice/Docs/Sub");
    }
    void TearDown() override { Ombrix::Sync::UiEventSink::install(nullptr); }

    RecordList settings() const { return settingsFor(server.baseUrl(), kAccount, kPassword); }
    // Lists a folder and discards the meta list and error text; refresh true makes the store go to
    // the server even when the folder is cached.
    bool list(const std::string& path, RecordList& entries, bool refresh = false)
    {
        RecordList meta;
        std::string error;
        return store.getFileList(path, entries, meta, error, refresh);
    }
    // Counts listing requests the server has received; the cache tests judge hits and misses only
    // by this number.
    std::size_t listings() { return server.requests().countTo("/core/getfilelist"); }

    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events =
        std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
    // Members are destroyed in reverse order, so the store goes before the server it talks to, and
    // the sink outlives both.
    FakeCloudServer server;
    BrowserDataStore store;
};

TEST_F(DataStore, AFolderIsFetchedOnceUntilRefreshed)
{
    ASSERT_TRUE(store.init(settings()));
    RecordList first, second, third;
    ASSERT_TRUE(list("/alice/Docs", first));
    EXPECT_EQ(names(first), (std::vector<std::string>{"Sub", "a.txt", "b.pdf"}));
    // The listing request carries showhidden "0" and fc "1" as form fields.
    EXPECT_EQ(server.requests().lastTo("/core/getfilelist").formValue("showhidden"), "0");
    EXPECT_EQ(server.requests().lastTo("/core/getfilelist").formValue("fc"), "1");
    ASSERT_TRUE(list("/alice/Docs", second));
    EXPECT_EQ(listings(), 1u) << "the second listing comes from the cache";
    EXPECT_EQ(names(second), names(first));

    // c.txt exists only on the server now; without a refresh the cached three names would come
    // back.
    server.state().putFile(kAccount, "/alice/Docs/c.txt", "ccc");
    ASSERT_TRUE(list("/alice/Docs", third, true));
    EXPECT_EQ(listings(), 2u);
    EXPECT_EQ(names(third), (std::vector<std::string>{"Sub", "a.txt", "b.pdf", "c.txt"}));
    RecordList fourth;
    ASSERT_TRUE(list("/alice/Docs", fourth));
    EXPECT_EQ(listings(), 2u) << "the refreshed listing replaced the cached one";
    EXPECT_EQ(names(fourth), names(third));
}

TEST_F(DataStore, AFailedRefreshDropsTheCachedListingAndKeepsTheError)
{
    ASSERT_TRUE(store.init(settings()));
    RecordList entries;
    ASSERT_TRUE(list("/alice/Docs", entries));
    // The next listing request is answered with a 500, so the refresh fails.
    server.faults().add("/core/getfilelist", FakeFault::reply(500, "broken"));
    RecordList meta, failed;
    std::string error;
    EXPECT_FALSE(store.getFileList("/alice/Docs", failed, meta, error, true));
    EXPECT_FALSE(error.empty());
    // A failed refresh removes the old entry instead of leaving the earlier listing in place.
    EXPECT_FALSE(store.isCached("/alice/Docs"));
    RecordList again;
    // This listing succeeds, so the 500 reply was used up by the single failed refresh; the count
    // of 3 is the first listing, the failed refresh and this one.
    ASSERT_TRUE(list("/alice/Docs", again));
    EXPECT_EQ(listings(), 3u) << "after a failed refresh the next listing asks the server";
}

TEST_F(DataStore, AMissingFolderIsAnErrorAndNotCached)
{
    ASSERT_TRUE(store.init(settings()));
    RecordList entries, meta;
    std::string error;
    EXPECT_FALSE(store.getFileList("/alice/Nope", entries, meta, error, false));
    EXPECT_FALSE(error.empty());
    // Only successful listings enter the cache.
    EXPECT_FALSE(store.isCached("/alice/Nope"));
}

TEST_F(DataStore, ATrailingSlashIsAnotherCacheEntry)
{
    ASSERT_TRUE(store.init(settings()));
    RecordList a, b;
    ASSERT_TRUE(list("/alice/Docs", a));
    // Paths are used as cache keys exactly as given, without normalising, so both spellings cost
    // one request each.
    ASSERT_TRUE(list("/alice/Docs/", b));
    EXPECT_EQ(listings(), 2u);
    EXPECT_TRUE(store.isCached("/alice/Docs"));
    EXPECT_TRUE(store.isCached("/alice/Docs/"));
}

TEST_F(DataStore, TheTopLevelCarriesTheRootFlag)
{
    ASSERT_TRUE(store.init(settings()));
    RecordList entries, meta;
    std::string error;
    // The empty path lists the top level: meta's isroot is "1", and the first entry is shown as My
    // Files but carries the server path /alice.
    ASSERT_TRUE(store.getFileList("", entries, meta, error, false));
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ(recordValue(meta.front(), "isroot"), "1");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(recordValue(entries.front(), "name"), "My Files");
    EXPECT_EQ(recordValue(entries.front(), "path"), "/alice");
}

TEST_F(DataStore, LoginRefusalsAreLoggedAndOnlyAnExpiredDeviceSessionAsksForTheDialog)
{
    {
        // Collects log output while in scope; the block closes the capture before the event count
        // is checked.
        TestSupport::LevelLogCapture root("");
        EXPECT_FALSE(store.init(settingsFor(server.baseUrl(), kAccount, "wrong")));
        EXPECT_TRUE(root.contains("2FA needed or Bad Login or Bad Device Auth Code"));
    }
    // A wrong password is logged as a refusal but raises no timeout dialog.
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), 0u);

    // An expired device code is the one refusal here expected to raise the dialog event, exactly
    // once.
    server.state().addDeviceCode(kAccount, "DEV-1");
    server.state().expireDeviceCode(kAccount, "DEV-1");
    // The device login carries an empty password, login mode "1" and the expired code.
    RecordList device = settingsFor(server.baseUrl(), kAccount, "");
    (*device.front())[Ombrix::LOGINMODE_KEY] = "1";
    (*device.front())[Ombrix::DEV_AUTH_CODE_KEY] = "DEV-1";
    {
        TestSupport::LevelLogCapture root("");
        EXPECT_FALSE(store.init(device));
        EXPECT_TRUE(root.contains("Device Auth Code Session Timeout"));
    }
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), 1u);
    EXPECT_FALSE(store.isLoggedIn());
}

TEST_F(DataStore, AServerThatDoesNotAnswerTheLoginFailsQuietlyAndLaterCallsUseTheSameConnector)
{
    // The login request gets no answer, which must fail without logging either refusal message and
    // without raising the dialog.
    server.faults().add("/core/loginguest", FakeFault::drop());
    TestSupport::LevelLogCapture root("");
    EXPECT_FALSE(store.init(settings()));
    EXPECT_FALSE(root.contains("2FA needed or Bad Login or Bad Device Auth Code"));
    EXPECT_FALSE(root.contains("Device Auth Code Session Timeout"));
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), 0u);
    // A failed init leaves the store needing a login, even for the same settings.
    EXPECT_TRUE(store.needsLogin(settings()));
    RecordList entries, meta;
    std::string error;
    // Calls after the failed login report an error without another login attempt, as the
    // loginguest count of 1 shows.
    EXPECT_FALSE(store.getFileList("/alice", entries, meta, error, false));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), 1u) << "no second login";
}

TEST_F(DataStore, ANewLoginReplacesTheConnectorAndForgetsTheCache)
{
    // bob exists on the same server, so a second init can switch accounts.
    server.state().addAccount("bob", "pw-bob");
    ASSERT_TRUE(store.init(settings()));
    EXPECT_FALSE(store.needsLogin(settings()));
    // needsLogin compares settings against the current login: the same account gives false and
    // another account gives true.
    EXPECT_TRUE(store.needsLogin(settingsFor(server.baseUrl(), "bob", "pw-bob")));
    RecordList entries;
    // Filling alice's top-level cache first gives the later isCached check something to find.
    ASSERT_TRUE(list("", entries));
    ASSERT_TRUE(store.init(settingsFor(server.baseUrl(), "bob", "pw-bob")));
    // Logging in as bob empties the cache, so the top level then lists /bob and not alice's cached
    // entries.
    EXPECT_FALSE(store.isCached(""));
    RecordList bobs;
    ASSERT_TRUE(list("", bobs));
    ASSERT_FALSE(bobs.empty());
    EXPECT_EQ(recordValue(bobs.front(), "path"), "/bob");
}

TEST_F(DataStore, PassThroughsSendWhatTheBrowserPromises)
{
    ASSERT_TRUE(store.init(settings()));
    server.state().addFavoriteList(kAccount, "Work", {"/alice/Docs/a.txt"});

    RecordList lists;
    // The favourite lists request carries type=favorites in its query string, so the whole target
    // is compared.
    ASSERT_TRUE(store.getFavoritesList(lists));
    EXPECT_EQ(server.requests().lastTo("/core/getallfavoritelists").target,
              "/core/getallfavoritelists?type=favorites");
    ASSERT_EQ(lists.size(), 1u);
    RecordList items;
    ASSERT_TRUE(store.getFavoritesInList(recordValue(lists[0], "id"), items));
    ASSERT_EQ(items.size(), 1u);
    // A favourite file's dirpath is the folder that contains it.
    EXPECT_EQ(recordValue(items[0], "dirpath"), "/alice/Docs");

    ASSERT_TRUE(store.lockFile("/alice/Docs/a.txt"));
    // Locks are sent with readlock set to "1".
    EXPECT_EQ(server.requests().lastTo("/core/lock").formValue("readlock"), "1");
    ASSERT_TRUE(store.unlockFile("/alice/Docs/a.txt"));

    ASSERT_TRUE(store.createFolder("/alice/Docs", "New"));
    EXPECT_TRUE(server.state().exists(kAccount, "/alice/Docs/New"));
    ASSERT_TRUE(store.copyRemoteFile("/alice/Docs", "a.txt", "/alice/Docs/New"));
    EXPECT_TRUE(server.state().exists(kAccount, "/alice/Docs/New/a.txt"));

    // The server is never asked to overwrite: a move onto an existing name is refused.
    EXPECT_FALSE(store.renameOrMoveRemoteFile("/alice/Docs/b.pdf", "/alice/Docs/a.txt"));
    EXPECT_FALSE(server.requests().lastTo("/app/explorer/renameormove").hasFormField("overwrite"));
    // getLastError returns the refusal once: the first read has text and the second is empty.
    EXPECT_FALSE(store.getLastError().empty());
    EXPECT_EQ(store.getLastError(), "") << "reading the error clears it";
    ASSERT_TRUE(store.renameOrMoveRemoteFile("/alice/Docs/b.pdf", "/alice/Docs/c.pdf"));
    EXPECT_TRUE(server.state().exists(kAccount, "/alice/Docs/c.pdf"));

    ASSERT_TRUE(store.deleteItem("/alice/Docs", "c.pdf"));
    EXPECT_FALSE(server.state().exists(kAccount, "/alice/Docs/c.pdf"));
}

TEST_F(DataStore, BeforeAnyLoginEveryCallFailsWithAReason)
{
    // No init has run, so each call must fail and leave a reason; the request count of 0 shows
    // none of them reached the server.
    RecordList entries, meta, lists;
    std::string error;
    EXPECT_FALSE(store.getFileList("/alice", entries, meta, error, false));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(store.getFavoritesList(lists));
    EXPECT_FALSE(store.getLastError().empty());
    EXPECT_FALSE(store.lockFile("/alice/Docs/a.txt"));
    EXPECT_FALSE(store.quickEdit("/tmp", "/alice/Docs/a.txt"));
    EXPECT_TRUE(store.needsLogin(settings()));
    EXPECT_EQ(server.requests().count(), 0u);
}

TEST_F(DataStore, FavouritesBecomeSubmenusWithIdsCountingAcrossLists)
{
    ASSERT_TRUE(store.init(settings()));
    // Work has two entries and Home has one, so ids run 27000 and 27001 for Work and 27002 for
    // Home: the counter carries on between lists.
    server.state().addFavoriteList(kAccount, "Work", {"/alice/Docs/a.txt", "/alice/Docs/Sub"});
    server.state().addFavoriteList(kAccount, "Home", {"/alice/Docs"});
    const auto menu = Ombrix::Sync::BrowserFavorites::load(store);
    ASSERT_EQ(menu.submenus.size(), 2u);
    EXPECT_EQ(menu.submenus[0].label, "Work");
    ASSERT_EQ(menu.submenus[0].items.size(), 2u);
    EXPECT_EQ(menu.submenus[0].items[0].id, 27000);
    EXPECT_EQ(menu.submenus[0].items[0].label, "a.txt");
    // label is the last path component, and help holds the full server path.
    EXPECT_EQ(menu.submenus[0].items[0].help, "/alice/Docs/a.txt");
    EXPECT_EQ(menu.submenus[1].items.at(0).id, 27002);
    EXPECT_EQ(menu.targets.at(27000), "/alice/Docs") << "a favourite file opens its folder";
    EXPECT_EQ(menu.targets.at(27001), "/alice/Docs/Sub");
    EXPECT_EQ(menu.targets.at(27002), "/alice/Docs");
}

TEST_F(DataStore, AFavouriteListThatCannotBeReadIsAnEmptySubmenu)
{
    ASSERT_TRUE(store.init(settings()));
    server.state().addFavoriteList(kAccount, "Work", {"/alice/Docs/a.txt"});
    server.state().addFavoriteList(kAccount, "Home", {"/alice/Docs"});
    // Only the first content read fails, because the reply is used up by one request; Home then
    // reads its item, which gets 27000 because the unreadable list added no ids.
    server.faults().add("/core/getfavoritesinlist", FakeFault::reply(500, "no"));
    const auto menu = Ombrix::Sync::BrowserFavorites::load(store);
    ASSERT_EQ(menu.submenus.size(), 2u);
    EXPECT_TRUE(menu.submenus[0].items.empty());
    ASSERT_EQ(menu.submenus[1].items.size(), 1u);
    EXPECT_EQ(menu.submenus[1].items[0].id, 27000);

    // When the lists themselves cannot be read, there are no submenus at all.
    server.faults().add("/core/getallfavoritelists", FakeFault::reply(500, "no"));
    EXPECT_TRUE(Ombrix::Sync::BrowserFavorites::load(store).submenus.empty());
}
