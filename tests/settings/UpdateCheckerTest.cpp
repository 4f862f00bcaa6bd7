#include "LoopbackHttpServer.h"
#include "SettingsTestSupport.h"

#include "settings/UpdateChecker.h"

#include <atomic>
#include <random>
#include <set>
#include <thread>

using qvntest::LoopbackHttpServer;
namespace keys = qvn::settingsKeys;

namespace
{
    // Counts change notifications and records whether every one arrived on the message thread.
    // count is atomic, so it can be read and reset without a lock.
    struct CountingListener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            ++count;
            allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        }

        std::atomic<int> count { 0 };
        bool allOnMessageThread = true;
    };

    // Whole Unix seconds, the same unit as the stored attempt and check times, so they can be
    // bracketed by before/after readings.
    juce::int64 nowSeconds() { return juce::Time::currentTimeMillis() / 1000; }

    // Polls every 5 ms. It returns false once timeoutMs has passed, so a hung check fails the test
    // instead of blocking it.
    bool waitForThreadEnd (juce::Thread& t, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (t.isThreadRunning())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }

    bool storeHasKey (const char* key)
    {
        return AppSettings::get().properties.getUserSettings()->containsKey (key);
    }

    std::string repeated (const std::string& s, int times)
    {
        std::string r;
        r.reserve (s.size() * (size_t) times);
        for (int i = 0; i < times; ++i) r += s;
        return r;
    }

    // A version text of markup nested 100 deep.
    const std::string deepMarkup = repeated ("<v>", 100) + repeated ("</v>", 100);
    const std::string longVersion (60000, '9');
    // With the 14 characters of {"version":" and "} around it, this version makes a body of
    // exactly 65536 bytes. longVersion stays well below that.
    const std::string atCapVersion (65536 - 14, '9');
}

class UpdateCheckFixture : public qvntest::SettingsFixture
{
protected:
    // One check through maybeStartCheck(), waiting for the fetch to end and
    // for any notification to arrive on the message thread.
    void runCheck (const std::string& url, int notificationsExpected)
    {
        // A new checker each time, not the shared one, so every check uses the test server's
        // address.
        auto checker = std::make_shared<UpdateChecker> (juce::String (url));
        checker->addChangeListener (&listener);
        checker->maybeStartCheck();
        ASSERT_TRUE (waitForThreadEnd (*checker, 30000));

        // With no notification expected, 150 ms of pumping gives a wrongly posted one time to
        // arrive and be counted.
        if (notificationsExpected > 0)
            EXPECT_TRUE (qvntest::pumpMessagesUntil ([&] { return listener.count >= notificationsExpected; }, 5000));
        else
            qvntest::pumpMessagesFor (150);

        // The listener, a fixture member, is detached before the checker is released at the end of
        // this scope.
        checker->removeChangeListener (&listener);
    }

    CountingListener listener;
};

//==============================================================================
// Every outcome of one fetch, against a real server on 127.0.0.1

struct OutcomeCase
{
    const char* label;
    int httpStatus;
    std::string body;
    const char* expectedStatus;
    const char* expectedVersion;   // nullptr: the attempt must not count as a success
    const char* expectedUrl;
};

// Makes gtest name a failing case by its label instead of dumping its bytes.
void PrintTo (const OutcomeCase& c, std::ostream* os) { *os << c.label; }

class UpdateOutcomeTest : public UpdateCheckFixture,
                          public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P (UpdateOutcomeTest, StatusSnippetAndStoredAnswer)
{
    const auto& c = GetParam();
    // An earlier answer is stored first, so a failure can be seen to keep it and a success to
    // replace it.
    AppSettings::get().setLatestSeen ("1.0.0", "https://old.invalid/release");

    LoopbackHttpServer server ({ c.httpStatus, c.body });
    const auto before = nowSeconds();
    runCheck (server.url(), c.expectedVersion != nullptr ? 1 : 0);
    const auto after = nowSeconds();

    auto values = fileValues();
    EXPECT_EQ (values[keys::lastFetchStatus], c.expectedStatus);
    // The snippet is the body decoded as UTF-8 and cut to 200 characters. It is written for
    // failures as well as successes.
    EXPECT_EQ (values[keys::lastFetchBodySnippet], qvn::textFromUtf8 (c.body.data(), c.body.size()).substring (0, 200));

    const auto attempt = values[keys::lastFetchAttemptUnix].getLargeIntValue();
    EXPECT_GE (attempt, before);
    EXPECT_LE (attempt, after);

    // The request itself.
    const auto request = server.lastRequest();
    // rfind at position 0 tests that the request begins with this line.
    EXPECT_EQ (request.rfind ("GET /version.json HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE (request.find ("\r\nUser-Agent: Quorvane/1.0.1\r\n"), std::string::npos) << request;
    EXPECT_NE (request.find ("\r\nAccept: application/json\r\n"), std::string::npos) << request;
    // The JSON Accept header must be the only one; a catch-all type must not be sent beside it.
    EXPECT_EQ (request.find ("Accept: */*"), std::string::npos) << request;

    if (c.expectedVersion != nullptr)
    {
        const auto checked = (juce::int64) values[keys::lastUpdateCheckUnix].getDoubleValue();
        EXPECT_GE (checked, before);
        EXPECT_LE (checked, after);
        EXPECT_EQ (values[keys::latestSeenVersion], c.expectedVersion);
        EXPECT_EQ (values[keys::latestSeenUrl], c.expectedUrl);
        EXPECT_EQ (listener.count.load(), 1);
        EXPECT_TRUE (listener.allOnMessageThread);
    }
    else
    {
        // A failed attempt keeps the last known answer and will be retried.
        EXPECT_EQ (values.count (keys::lastUpdateCheckUnix), 0u);
        EXPECT_EQ (values[keys::latestSeenVersion], "1.0.0");
        EXPECT_EQ (values[keys::latestSeenUrl], "https://old.invalid/release");
        EXPECT_EQ (listener.count.load(), 0);
    }

    // Whatever the server sent is stored as text: the file opens again
    // with every value as it was.
    qvntest::closeSettingsStore();
    auto* file = AppSettings::get().properties.getUserSettings();
    EXPECT_EQ (file->howOpened(), SettingsFile::Opened::read);
    EXPECT_EQ (file->getAllProperties().size(), (int) values.size());

    for (const auto& [key, text] : values)
        EXPECT_EQ (file->getValue (key), text) << key;
}

// Each case is the HTTP status and body the server sends, the status text expected in the file,
// and for a success the version and address stored. As the cases show, a missing url stores an
// empty text and spaces round the version are trimmed. Numbers are stored as their text (1e999999
// as inf). An object around 31 nested arrays is accepted while 32 is refused, and the body cap is
// 65536 bytes.
INSTANTIATE_TEST_SUITE_P (UpdateCheck, UpdateOutcomeTest, ::testing::Values (
    OutcomeCase { "Good", 200, R"({"version":"1.0.2","url":"https://example.invalid/quorvane/1.0.2","notes":[1,2]})",
                  "ok 200", "1.0.2", "https://example.invalid/quorvane/1.0.2" },
    OutcomeCase { "SameVersionStillCounts", 200, R"({"version":" 1.0.1 "})", "ok 200", "1.0.1", "" },
    OutcomeCase { "NumericFields", 200, R"({"version":2,"url":5})", "ok 200", "2", "5" },
    OutcomeCase { "NotFound", 404, "<html><body>Not Found</body></html>", "http 404", nullptr, nullptr },
    OutcomeCase { "ServerError", 503, "busy", "http 503", nullptr, nullptr },
    OutcomeCase { "EmptyBody", 200, "", "empty", nullptr, nullptr },
    OutcomeCase { "EmptyArray", 200, "[]", "no-version-field", nullptr, nullptr },
    OutcomeCase { "ArrayOfObjects", 200, R"([{"version":"9.9.9"}])", "no-version-field", nullptr, nullptr },
    OutcomeCase { "Null", 200, "null", "parse-fail", nullptr, nullptr },
    OutcomeCase { "Number", 200, "42", "parse-fail", nullptr, nullptr },
    OutcomeCase { "String", 200, "\"1.0.2\"", "parse-fail", nullptr, nullptr },
    OutcomeCase { "Garbage", 200, "<<<definitely not json>>>", "parse-fail", nullptr, nullptr },
    OutcomeCase { "BlankVersion", 200, R"({"version":"   ","url":"https://x.invalid"})", "no-version-field", nullptr, nullptr },
    OutcomeCase { "NoVersion", 200, R"({"url":"https://x.invalid"})", "no-version-field", nullptr, nullptr },
    OutcomeCase { "LongBody", 200, std::string (5000, 'z'), "parse-fail", nullptr, nullptr },
    // Nesting the framework's recursive JSON reader would not survive is
    // refused before it is parsed; a version file never nests that deep.
    OutcomeCase { "DeepArrays", 200, std::string (100000, '['), "parse-fail", nullptr, nullptr },
    OutcomeCase { "DeepObjects", 200, repeated ("{\"a\":", 60000), "parse-fail", nullptr, nullptr },
    OutcomeCase { "NestedJustTooDeep", 200, R"({"version":"1.0.2","x":)" + repeated ("[", 32) + repeated ("]", 32) + "}",
                  "parse-fail", nullptr, nullptr },
    OutcomeCase { "NestedDeepestAllowed", 200, R"({"version":"1.0.2","x":)" + repeated ("[", 31) + repeated ("]", 31) + "}",
                  "ok 200", "1.0.2", "" },
    OutcomeCase { "BracketsInsideAString", 200, R"({"version":"1.0.2","x":")" + repeated ("[{", 5000) + R"(\"]"})",
                  "ok 200", "1.0.2", "" },
    // Markup and processing instructions: stored as text, never as markup.
    OutcomeCase { "MarkupBody", 200, "<p><?x?>text</p>", "parse-fail", nullptr, nullptr },
    OutcomeCase { "MarkupErrorPage", 404, "<p><?x?>text</p>", "http 404", nullptr, nullptr },
    OutcomeCase { "XhtmlProxyPage", 503, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE html><html><body><?x?>text"
                  "<p>Service unavailable</p></body></html>", "http 503", nullptr, nullptr },
    OutcomeCase { "MarkupVersionAndAddress", 200, R"({"version":")" + deepMarkup + R"(","url":"<?x?>text<a href='b'/>"})",
                  "ok 200", deepMarkup.c_str(), "<?x?>text<a href='b'/>" },
    OutcomeCase { "ControlCharacters", 200, "{\"version\":\"1.0.2\\u0001\\u0007\",\"url\":\"a\\nb\\r\\tc\"}",
                  "ok 200", "1.0.2\x01\x07", "a\nb\r\tc" },
    // Long texts up to the body cap, and a body beyond it.
    OutcomeCase { "LongVersion", 200, R"({"version":")" + longVersion + "\"}",
                  "ok 200", longVersion.c_str(), "" },
    OutcomeCase { "BodyExactlyAtTheCap", 200, R"({"version":")" + atCapVersion + "\"}",
                  "ok 200", atCapVersion.c_str(), "" },
    OutcomeCase { "BodyOneByteBeyondTheCap", 200, R"({"version":")" + std::string (65537 - 14, '9') + "\"}",
                  "parse-fail", nullptr, nullptr },
    OutcomeCase { "BodyBeyondTheCap", 200, R"({"version":")" + std::string (70000, '9') + "\"}",
                  "parse-fail", nullptr, nullptr },
    OutcomeCase { "HugeNumbers", 200, R"({"version":1e999999,"url":"x","n":-123456789012345678.99999999999999999999,"m":-1e-99999})",
                  "ok 200", "inf", "x" },
    // Integers the framework's reader would overflow gathering the digits.
    OutcomeCase { "IntegerTooLong", 200, R"({"version":"1.0.2","n":1234567890123456789})", "parse-fail", nullptr, nullptr },
    OutcomeCase { "NegativeIntegerTooLong", 200, R"({"version":"1.0.2","n":-1234567890123456789.5})", "parse-fail", nullptr, nullptr },
    OutcomeCase { "DeepInsideSingleQuotes", 200, "['\"', " + std::string (60000, '[') + "]", "parse-fail", nullptr, nullptr },
    OutcomeCase { "InvalidUtf8", 200, "{\"version\":\"1.0.\xff\xfe\"}", "parse-fail", nullptr, nullptr },
    OutcomeCase { "NulInTheBody", 200, std::string ("{\"version\":\"1.0.2\"}\0", 20), "parse-fail", nullptr, nullptr }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (UpdateCheckFixture, SnippetCountsCharactersNotBytes)
{
    std::string body;
    for (int i = 0; i < 300; ++i)
        body += "\xc3\xa9"; // é

    // 300 two-byte é characters make 600 bytes. The snippet must hold 200 characters (400 bytes),
    // so the cut is made after decoding, not on bytes.
    LoopbackHttpServer server ({ 404, body });
    runCheck (server.url(), 0);

    const auto snippet = fileValues()[keys::lastFetchBodySnippet];
    EXPECT_EQ (snippet.length(), 200);
    EXPECT_EQ (snippet, juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 200));
}

TEST_F (UpdateCheckFixture, RefusedPortIsAConnectFailure)
{
    // Nothing listens on this port, so the connection is refused. Only the attempt time and the
    // status are written: no snippet and no check time.
    const auto url = "http://127.0.0.1:" + std::to_string (LoopbackHttpServer::refusedPort()) + "/version.json";
    runCheck (url, 0);

    auto values = fileValues();
    EXPECT_EQ (values[keys::lastFetchStatus], "connect-fail");
    EXPECT_EQ (values.count (keys::lastFetchBodySnippet), 0u);
    EXPECT_EQ (values.count (keys::lastUpdateCheckUnix), 0u);
    EXPECT_EQ (values.count (keys::lastFetchAttemptUnix), 1u);
}

TEST_F (UpdateCheckFixture, ServerThatNeverAnswersTimesOutAsAConnectFailure)
{
    // With the third field set the server takes the request but never answers. The checker's own
    // timeout ends the fetch, which counts as connect-fail after exactly one request.
    LoopbackHttpServer server ({ 200, {}, true });
    runCheck (server.url(), 0);

    EXPECT_EQ (server.requestCount(), 1);
    auto values = fileValues();
    EXPECT_EQ (values[keys::lastFetchStatus], "connect-fail");
    EXPECT_EQ (values.count (keys::lastUpdateCheckUnix), 0u);
}

TEST_F (UpdateCheckFixture, NoServerConfiguredIsNoUrl)
{
    // An empty address still records the attempt, with no-url as its status.
    runCheck ({}, 0);
    auto values = fileValues();
    EXPECT_EQ (values[keys::lastFetchStatus], "no-url");
    EXPECT_EQ (values.count (keys::lastFetchAttemptUnix), 1u);
}

TEST (UpdateCheckAddress, BuiltInAddressIsTheVersionFileOnTheConfiguredServer)
{
    // Joining the configured server and the file name must leave no doubled slash before
    // version.json.
    const auto url = qvn::builtInVersionFileUrl();
    EXPECT_TRUE (url.endsWith ("/version.json")) << url;
    EXPECT_FALSE (url.endsWith ("//version.json")) << url;
}

TEST_F (UpdateCheckFixture, DestroyingTheCheckerCancelsAFetchInProgress)
{
    LoopbackHttpServer server ({ 200, {}, true });
    auto checker = std::make_shared<UpdateChecker> (juce::String (server.url()));
    checker->addChangeListener (&listener);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    checker->maybeStartCheck();
    // Waiting until the request reaches the server ensures the checker is destroyed while its
    // fetch is really in progress.
    ASSERT_TRUE (server.waitForRequests (1, 10000));

    // The connection is open and waiting for an answer that never comes.
    checker.reset();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;

    // The request's timeout starts only after the check did, so a destructor
    // that waited for the request to time out would return no sooner than
    // this, however slow the machine; one that cancels returns before it.
    EXPECT_LT (tookMs, (double) UpdateChecker::kConnectionTimeoutMs) << "the destructor waited for the request's timeout";
    // A cancelled fetch posts no notification and writes no status. Only the attempt time written
    // when it began remains.
    qvntest::pumpMessagesFor (100);
    EXPECT_EQ (listener.count.load(), 0);

    auto values = fileValues();
    EXPECT_EQ (values.count (keys::lastFetchStatus), 0u);
    EXPECT_EQ (values.count (keys::lastFetchAttemptUnix), 1u);
}

//==============================================================================
// When a check happens

class DailyRuleTest : public UpdateCheckFixture,
                      public ::testing::WithParamInterface<std::pair<juce::int64, bool>> {};

TEST_P (DailyRuleTest, FetchesOnlyWhenTheLastSuccessIsADayOld)
{
    // age is how many seconds before now the last success is stored; fetches says whether a
    // request must follow.
    const auto [age, fetches] = GetParam();
    LoopbackHttpServer server ({ 200, R"({"version":"1.0.1"})" });

    // Stay clear of a second boundary between storing and checking.
    while (juce::Time::currentTimeMillis() % 1000 > 100)
        juce::Thread::sleep (5);

    // The check below follows the sleep loop closely, so this stored time and the checker's own
    // reading of the clock fall in the same second.
    AppSettings::get().setLastUpdateCheckUnix (nowSeconds() - age);

    auto checker = std::make_shared<UpdateChecker> (juce::String (server.url()));
    checker->maybeStartCheck();
    ASSERT_TRUE (waitForThreadEnd (*checker, 20000));

    EXPECT_EQ (server.requestCount(), fetches ? 1 : 0) << "age " << age;
    EXPECT_EQ (storeHasKey (keys::lastFetchAttemptUnix), fetches);
}

// 86400 seconds is one day. One second short does not fetch, a full day does, and a stored time in
// the future never fetches.
INSTANTIATE_TEST_SUITE_P (UpdateCheck, DailyRuleTest, ::testing::Values (
    std::make_pair<juce::int64, bool> (86399, false),
    std::make_pair<juce::int64, bool> (86400, true),
    std::make_pair<juce::int64, bool> (10 * 86400, true),
    std::make_pair<juce::int64, bool> (0, false),
    std::make_pair<juce::int64, bool> (-1000, false)));   // stored time lies in the future

TEST_F (UpdateCheckFixture, AbsentLastCheckFetchesAndASuccessSuppressesTheNext)
{
    LoopbackHttpServer server ({ 200, R"({"version":"1.0.1"})" });
    // A success stores the check time, so the second check on the same day sends no request and
    // notifies nobody.
    runCheck (server.url(), 1);
    EXPECT_EQ (server.requestCount(), 1);

    listener.count = 0;
    runCheck (server.url(), 0);
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateCheckFixture, FailedAttemptIsRetriedAtTheNextOccasion)
{
    LoopbackHttpServer server ({ 404, "gone" });
    // A failure stores no check time, so each occasion fetches again: two checks make two
    // requests.
    runCheck (server.url(), 0);
    runCheck (server.url(), 0);
    EXPECT_EQ (server.requestCount(), 2);
}

TEST_F (UpdateCheckFixture, DisabledChecksNeitherFetchNorNotify)
{
    LoopbackHttpServer server ({ 200, R"({"version":"9.0"})" });
    // With checks disabled, even a stored newer version produces no notification and no attempt is
    // recorded.
    AppSettings::get().setUpdateChecksEnabled (false);
    AppSettings::get().setLatestSeen ("1.0.2", {});

    runCheck (server.url(), 0);
    EXPECT_EQ (server.requestCount(), 0);
    EXPECT_EQ (listener.count.load(), 0);
    EXPECT_FALSE (storeHasKey (keys::lastFetchAttemptUnix));
}

TEST_F (UpdateCheckFixture, RecentSuccessWithANewerVersionNotifiesWithoutFetching)
{
    LoopbackHttpServer server ({ 200, R"({"version":"9.0"})" });
    // A success 60 seconds ago suppresses the fetch, but the stored version, newer than the
    // running one, is still announced.
    AppSettings::get().setLastUpdateCheckUnix (nowSeconds() - 60);
    AppSettings::get().setLatestSeen ("1.0.2", "https://example.invalid/r");

    runCheck (server.url(), 1);
    EXPECT_EQ (server.requestCount(), 0);
    EXPECT_EQ (listener.count.load(), 1);
    EXPECT_TRUE (listener.allOnMessageThread);

    // Without a newer version there is nothing to announce.
    listener.count = 0;
    // 1.0.1 is the running version, as the User-Agent in the outcome test shows, so it is not
    // newer.
    AppSettings::get().setLatestSeen ("1.0.1", {});
    runCheck (server.url(), 0);
    EXPECT_EQ (listener.count.load(), 0);
}

TEST_F (UpdateCheckFixture, AskingAgainWhileAFetchRunsDoesNothing)
{
    // The last field keeps this answer from arriving at once, so the fetch is still running when
    // the checker is asked again.
    LoopbackHttpServer server ({ 200, R"({"version":"1.0.3"})", false, 400 });
    auto checker = std::make_shared<UpdateChecker> (juce::String (server.url()));
    checker->addChangeListener (&listener);

    checker->maybeStartCheck();
    ASSERT_TRUE (server.waitForRequests (1, 10000));
    // Both repeated requests come while the thread runs. The test expects them to be ignored: one
    // request to the server and one notification.
    checker->maybeStartCheck();
    checker->maybeStartCheck();

    ASSERT_TRUE (waitForThreadEnd (*checker, 20000));
    EXPECT_TRUE (qvntest::pumpMessagesUntil ([&] { return listener.count >= 1; }, 5000));
    qvntest::pumpMessagesFor (100);

    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_EQ (listener.count.load(), 1);
    EXPECT_TRUE (checker->hasNewVersion());
    checker->removeChangeListener (&listener);
}

//==============================================================================
// Version comparison and the release page

TEST_F (UpdateCheckFixture, HasNewVersionComparesNumericParts)
{
    struct Case { const char* stored; bool newer; };
    // Each stored text is compared with the running version 1.0.1 part by part as numbers. 1.0.01
    // therefore equals it, while 1..2 reads as 1.0.2 and is newer. Trailing zero parts, a suffix,
    // a leading v, a minus sign or an empty text never count as newer, and leading spaces are
    // ignored.
    const Case cases[] = {
        { "1.0.2", true }, { "1.1", true }, { "2", true }, { "1.0.1.1", true },
        { " 1.0.2", true }, { "1..2", true }, { "99999999999999999999999", true },
        { "1.0.1", false }, { "1.0.01", false }, { "1.0.1-beta", false }, { "1.0", false },
        { "0.9.9", false }, { "v2.0", false }, { "", false }, { "-2", false }, { "1.0.1.0", false },
    };

    // hasNewVersion works from the stored latest version, so an empty address is enough here and
    // no fetch is started.
    auto checker = std::make_shared<UpdateChecker> (juce::String());

    for (const auto& c : cases)
    {
        AppSettings::get().setLatestSeen (c.stored, {});
        EXPECT_EQ (checker->hasNewVersion(), c.newer) << "'" << c.stored << "'";
    }
}

TEST_F (UpdateCheckFixture, OnlyAnHttpsReleasePageIsOffered)
{
    struct Case { const char* stored; bool openable; };
    // Only an https address with a host and no spaces, quotes, backticks or $ is offered. The
    // scheme is matched regardless of case.
    const Case cases[] = {
        { "https://example.invalid/quorvane/releases/1.0.2", true },
        { "HTTPS://example.invalid/r?v=1.0.2#notes", true },
        { "http://example.invalid/r", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///path", false },
        { "https://example.invalid/$(reboot)", false },
        { "https://example.invalid/\"; reboot; \"", false },
        { "https://example.invalid/a b", false },
        { "https://example.invalid/`id`", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        AppSettings::get().setLatestSeen ("1.0.2", c.stored);
        // The store keeps the address exactly as received. Filtering happens only when
        // openableReleasePageUrl is asked.
        EXPECT_EQ (AppSettings::get().latestSeenUrl(), c.stored);    // stored as received
        EXPECT_EQ (UpdateChecker::openableReleasePageUrl().isNotEmpty(), c.openable) << c.stored;
    }
}

//==============================================================================
// The shared checker

TEST_F (UpdateCheckFixture, SharedCheckerLivesAsLongAsSomeoneHoldsIt)
{
    // Checks are disabled so that no fetch runs while the shared checker is examined; its thread
    // is expected to be idle.
    AppSettings::get().setUpdateChecksEnabled (false);

    auto first = UpdateChecker::getShared();
    auto second = UpdateChecker::getShared();
    EXPECT_EQ (first, second);
    EXPECT_FALSE (first->isThreadRunning());
    EXPECT_EQ (first->getThreadName(), "QVN Update Check");

    // getShared hands out one checker while anyone holds it. It is destroyed only when the last
    // holder lets go, and a later call creates a new one.
    std::weak_ptr<UpdateChecker> watch = first;
    first.reset();
    EXPECT_FALSE (watch.expired());
    second.reset();
    EXPECT_TRUE (watch.expired());

    auto third = UpdateChecker::getShared();
    EXPECT_NE (third, nullptr);

    // Many threads asking at once all get the one living checker.
    std::vector<std::shared_ptr<UpdateChecker>> seen (8);
    std::vector<std::thread> threads;

    // Eight threads call getShared at the same moment while third still holds the checker, so each
    // must receive that same instance.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&, i] { seen[i] = UpdateChecker::getShared(); });

    for (auto& t : threads)
        t.join();

    for (auto& s : seen)
        EXPECT_EQ (s, third);
}

TEST_F (UpdateCheckFixture, NotificationArrivingAfterTheCheckerIsGoneDoesNothing)
{
    LoopbackHttpServer server ({ 200, R"({"version":"1.0.2"})" });
    auto checker = std::make_shared<UpdateChecker> (juce::String (server.url()));
    checker->addChangeListener (&listener);
    checker->maybeStartCheck();
    ASSERT_TRUE (waitForThreadEnd (*checker, 20000));

    // The success posted a notification that has not been delivered yet.
    checker->removeChangeListener (&listener);
    std::weak_ptr<UpdateChecker> watch = checker;
    checker.reset();
    EXPECT_TRUE (watch.expired());

    qvntest::pumpMessagesFor (200);
    EXPECT_EQ (listener.count.load(), 0);
    EXPECT_EQ (fileValues()[keys::lastFetchStatus], "ok 200");
}

TEST_F (UpdateCheckFixture, LastOwnerLettingGoMidFetchDestroysTheCheckerOnTheOwnersThread)
{
    // The owner drops the checker while the answer is on its way: the
    // destructor runs here, cancels, and nothing is left behind.
    LoopbackHttpServer server ({ 200, R"({"version":"1.0.2"})", false, 300 });
    auto checker = std::make_shared<UpdateChecker> (juce::String (server.url()));
    checker->maybeStartCheck();
    ASSERT_TRUE (server.waitForRequests (1, 10000));

    std::weak_ptr<UpdateChecker> watch = checker;
    // The last reference is dropped on this thread while the answer is held back. Destruction
    // cancels the fetch, so even after pumping no status is written.
    checker.reset();
    EXPECT_TRUE (watch.expired());
    qvntest::pumpMessagesFor (500);

    EXPECT_EQ (fileValues().count (keys::lastFetchStatus), 0u);
}

//==============================================================================
// Answers that trickle in

TEST_F (UpdateCheckFixture, AnswerDrippingSlowerThanTheTransferAllowsIsCutOff)
{
    // Ten bytes a second: the whole object arrives, the rest never does.
    LoopbackHttpServer::Answer drip { 200, R"({"version":"9.9.9"})" + std::string (300, ' ') };
    // At one byte every 100 ms the 319-byte answer cannot finish. Although the whole object
    // arrives, the transfer is cut short, which ends as parse-fail with no version stored.
    drip.dripMs = 100;
    LoopbackHttpServer dripping (drip);

    runCheck (dripping.url(), 0);
    auto values = fileValues();
    EXPECT_EQ (values[keys::lastFetchStatus], "parse-fail");
    EXPECT_EQ (values.count (keys::latestSeenVersion), 0u);
}

TEST_F (UpdateCheckFixture, AnswerThatNeverEndsIsCutOffInTime)
{
    // Fast enough for the transfer's own low-speed limit, but endless.
    LoopbackHttpServer::Answer trickle { 200, R"({"version":"9.9.9"}    )" };
    // 20 bytes every 50 ms is 400 bytes a second, and endless. Only the overall time limit can
    // stop it, so the check must finish within 25 seconds.
    trickle.dripMs = 50;
    trickle.dripBytes = 20;
    trickle.endless = true;
    LoopbackHttpServer server (trickle);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    runCheck (server.url(), 0);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 25000.0);

    auto values = fileValues();
    EXPECT_EQ (values[keys::lastFetchStatus], "parse-fail");
    EXPECT_EQ (values.count (keys::latestSeenVersion), 0u);
    // The snippet still holds what arrived before the cut-off.
    EXPECT_TRUE (values[keys::lastFetchBodySnippet].startsWith (R"({"version":"9.9.9"})"));
}

TEST_F (UpdateCheckFixture, HeadersThatNeverEndAreCutOffInTime)
{
    // A status line, then header lines fast enough for the transfer's
    // low-speed limit, and never the blank line that ends them.
    LoopbackHttpServer::Answer headers { 200, "X-Padding: " + std::string (100, 'p') + "\r\n" };
    // Headers arriving one line every 20 ms but never ending count as connect-fail, not
    // parse-fail, because no body was ever reached.
    headers.headersNeverEnd = true;
    headers.dripMs = 20;
    LoopbackHttpServer server (headers, 120000);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    runCheck (server.url(), 0);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 25000.0);

    auto values = fileValues();
    EXPECT_EQ (values[keys::lastFetchStatus], "connect-fail");
    EXPECT_EQ (values.count (keys::latestSeenVersion), 0u);
}

//==============================================================================
// Mutated answers

TEST_F (UpdateCheckFixture, MutatedAnswersEndInAStatusAndLeaveTheFileReadable)
{
    // The valid answer holds a nested array and object, an escaped é, a null and a true, so
    // mutations hit many parts of the grammar.
    const std::string valid = R"({"version":"1.0.2","url":"https://example.invalid/r?a=1","notes":[1,2.5e3,{"a":"b\u00e9"}],"n":null,"t":true})";
    const std::set<juce::String> statuses { "ok 200", "parse-fail", "no-version-field", "empty" };
    std::mt19937 rng (1302);

    for (int i = 0; i < 120; ++i)
    {
        auto body = valid;

        // One to three edits per body, each overwriting, inserting or deleting one random byte at
        // a random place.
        for (int edits = 1 + (int) (rng() % 3); edits > 0 && ! body.empty(); --edits)
        {
            const auto at = rng() % body.size();
            const auto byte = (char) (rng() & 0xff);

            switch (rng() % 3)
            {
                case 0:  body[at] = byte; break;
                case 1:  body.insert (at, 1, byte); break;
                default: body.erase (at, 1); break;
            }
        }

        AppSettings::get().setLastUpdateCheckUnix (0);
        LoopbackHttpServer server ({ 200, body });
        auto checker = std::make_shared<UpdateChecker> (juce::String (server.url()));
        // The fetch thread is started directly rather than through maybeStartCheck, and no
        // listener is attached.
        checker->startThread();
        ASSERT_TRUE (waitForThreadEnd (*checker, 30000)) << body;

        // Whatever the mutation, the fetch must end in one of these four statuses and never leave
        // it unset.
        EXPECT_EQ (statuses.count (AppSettings::get().properties.getUserSettings()->getValue (keys::lastFetchStatus)), 1u)
            << body;

        // The store is reopened after every mutation, so a body that left the file unreadable is
        // caught at once, shown with the body that did it.
        qvntest::closeSettingsStore();
        EXPECT_EQ (AppSettings::get().properties.getUserSettings()->howOpened(), SettingsFile::Opened::read) << body;
    }

    // Notifications posted by successful fetches are delivered here, before the fixture tears down
    // the message manager.
    qvntest::pumpMessagesFor (100);
}
