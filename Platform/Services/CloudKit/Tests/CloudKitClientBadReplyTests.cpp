/*
 * Feeds the client malformed, mismatched and oversized answers from a local HTTP server and checks
 * that each one ends as the internal CloudKit error with nothing applied. The test sets one canned
 * body, makes a blocking call, then looks at the error, the output values and the download folder
 * before it moves on to the next body. A single client and server serve the whole table, so a bad
 * answer must also leave the client able to make the next request.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Services/CloudKit/CloudKitClient.h"

namespace fs = std::filesystem;
using namespace svc::ck;

namespace {

// A service that answers every database request with one canned body, and serves a 100-byte asset.
class CannedService {
public:
    CannedService() {
        server_.Post(R"(/database/1/.*)", [this](const httplib::Request&, httplib::Response& response) {
            // Handlers run on the server's own threads while the test thread replaces the body, so
            // both sides take the mutex.
            std::lock_guard lock(mutex_);
            response.set_content(body_, "application/json");
        });
        server_.Get("/asset", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(100, 'a'), "application/octet-stream");
        });
        // Binding comes before the thread starts, so the port is already known when the
        // constructor returns and url() can be used at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CannedService() {
        // Stopping first makes listen_after_bind return; joining first would wait forever.
        server_.stop();
        thread_.join();
    }
    void answer(std::string body) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string body_;
};

TEST(CloudKitClientBadReplies, AreCloudKitErrorsThatApplyNothing) {
    CannedService service;
    fs::path downloads = fs::temp_directory_path() / ("ck-bad-replies-" + std::to_string(getpid()));
    Configuration configuration;
    configuration.endpoint = service.url();
    configuration.containerIdentifier = "iCloud.tests";
    configuration.apiToken = "key";
    configuration.webAuthToken = "session";
    configuration.downloadFolder = downloads;
    // The limit is 1,048,576 bytes. The oversized case sends 2,097,152 letters in one field, so it
    // passes the limit although its JSON is well formed.
    configuration.maxResponseBytes = 1 << 20;
    CloudKitClient client(configuration, fnd::DispatchQueue::serial("com.morvane.tests.cloudkit.bad"));
    const RecordZoneID zone{"Notebook", {}};
    // Declares 10 bytes for an address that serves 100, so the mismatch shows only once the
    // download is under way.
    const std::string asset =
        R"({"type":"ASSETID","value":{"size":10,"downloadURL":")" + service.url() + R"(/asset"}})";

    struct Case {
        const char* name;
        bool changes; // a change fetch, else a record lookup of "A"
        std::string body;
    } cases[] = {
        {"not JSON", false, "<html>oops</html>"},
        {"truncated JSON", false, R"({"records":[{"recordName":"A","fields":{)"},
        {"array at the top", false, R"([1,2,3])"},
        {"records not an array", false, R"({"records":{"recordName":"A"}})"},
        {"field of the wrong type", false,
         R"({"records":[{"recordName":"A","fields":{"vd_n":{"value":"x","type":"INT64"}}}]})"},
        {"bytes that are not base64", false,
         R"({"records":[{"recordName":"A","fields":{"vd_b":{"value":"*","type":"BYTES"}}}]})"},
        {"a nameless record", false, R"({"records":[{"recordType":"Note"}]})"},
        {"a reply about another record", false, R"({"records":[{"recordName":"B","recordType":"Note"}]})"},
        {"a tag that is no string", false, R"({"records":[{"recordName":"A","recordChangeTag":7}]})"},
        {"an asset larger than declared", false,
         R"({"records":[{"recordName":"A","fields":{"vd_imageData":)" + asset + "}}]}"},
        {"an oversized reply", false,
         R"({"records":[{"recordName":"A","recordType":")" + std::string(2 << 20, 'x') + R"("}]})"},
        {"a token that is no string", true,
         R"({"zones":[{"zoneID":{"zoneName":"Notebook"},"syncToken":5,"records":[]}]})"},
        {"changes of another zone", true,
         R"({"zones":[{"zoneID":{"zoneName":"Other"},"syncToken":"t","records":[]}]})"},
        {"a nameless changed record", true,
         R"({"zones":[{"zoneID":{"zoneName":"Notebook"},"syncToken":"t","records":[{"recordType":"Note"}]}]})"},
        {"moreComing not a boolean", true,
         R"({"zones":[{"zoneID":{"zoneName":"Notebook"},"syncToken":"t","moreComing":"yes","records":[]}]})"},
    };
    // The canned body is replaced before each call, and the call blocks until its answer is read,
    // so no case sees the body of another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer(c.body);
        fnd::Error error;
        if (c.changes) {
            ZoneChanges changes;
            // Starts with a stale token so that the check below proves the failed fetch empties
            // it, rather than leaving it as it was.
            changes.serverChangeToken = {1, 2, 3};
            EXPECT_FALSE(client.fetchRecordZoneChanges(zone, fnd::Data{9}, std::nullopt, 0, changes, &error));
            EXPECT_TRUE(changes.changedRecords.empty() && changes.deletedRecordIDs.empty());
            EXPECT_TRUE(changes.serverChangeToken.empty()) << "no new token to store";
        } else {
            std::map<std::string, Record> found;
            EXPECT_FALSE(client.fetchRecords({RecordID{"A", zone}}, std::nullopt, found, &error));
        }
        EXPECT_EQ(error.domain, kCKErrorDomain);
        EXPECT_EQ(error.code, kCKErrorInternalError) << error.description();
        EXPECT_FALSE(error.localizedDescription().empty());
        // The test does not create the folder itself, so its absence is as good as its being
        // empty.
        if (fs::exists(downloads)) {
            EXPECT_TRUE(fs::is_empty(downloads)) << "no partial asset file stays behind";
        }
    }
    // Removing a folder that does not exist is no error, and the EXPECT checks above do not end
    // the test early, so this line is still reached after one fails.
    fs::remove_all(downloads);
}

} // namespace
