/*
 * Checks the token migration of DBClientsManager and the mark VDDropboxMigrationMark keeps. A
 * migration's outcome is set first, then the call is made, and its answer arrives when the main
 * queue is drained. DBClientsManager holds its state statically, so the migration test resets it
 * at both ends. The mark test drops the standard user defaults to play a new launch.
 */
#include "ApplicationTestSupport.h"
#include "DropboxClient.h"

namespace {

using DropboxClientTest = SandboxedTest;

TEST_F(DropboxClientTest, MigrationAnswersWithTheOutcomeSetOnTheQueueGiven) {
    DBClientsManager::resetForTesting();
    const auto start = [] {
        // Seeded with a value that no outcome here uses, so that an answer with an empty list
        // differs from no answer at all.
        std::vector<std::string> failed{"none"};
        int calls = 0;
        const bool started = DBClientsManager::checkAndPerformV1TokenMigration(
            [&](bool retry, bool invalid, const std::vector<std::string>& f) {
                ++calls;
                failed = f;
                EXPECT_FALSE(retry);
                EXPECT_FALSE(invalid);
            },
            fnd::DispatchQueue::main(), "abcdefghijklmno", "onmlkjihgfedcba");
        EXPECT_EQ(calls, 0) << "the answer comes later";
        fnd::MainLoop::drain();
        return std::make_tuple(started, calls, failed);
    };
    // No old tokens: nothing starts and no answer comes.
    EXPECT_EQ(start(), std::make_tuple(false, 0, std::vector<std::string>{"none"}));

    // One token that fails stays for the next try; a later success removes it.
    DBClientsManager::setV1TokensPresent(true);
    DBClientsManager::setMigrationOutcome(false, false, {"token-1"});
    EXPECT_EQ(start(), std::make_tuple(true, 1, std::vector<std::string>{"token-1"}));
    DBClientsManager::setMigrationOutcome(false, false, {});
    EXPECT_EQ(start(), std::make_tuple(true, 1, std::vector<std::string>{}));
    EXPECT_FALSE(std::get<0>(start()));
    // start() ran four times, but the first run had no tokens and the last came after a success
    // had removed them, so two count.
    EXPECT_EQ(DBClientsManager::migrationsStarted(), 2);

    DBClientsManager::setupWithTransportConfig(DBTransportDefaultConfig("abcdefghijklmno", true));
    EXPECT_EQ(DBClientsManager::setupCount(), 1);
    EXPECT_TRUE(DBClientsManager::lastConfig()->forceForegroundSession);
    DBClientsManager::resetForTesting();
}

TEST_F(DropboxClientTest, SwitchOffForMigrationIsRememberedAcrossLaunches) {
    EXPECT_FALSE(VDDropboxMigrationMark::isMarked());
    VDDropboxMigrationMark::markSwitchedOffForMigration();
    // A launch killed here: the next one reads the mark from disk.
    fnd::UserDefaults::resetStandard();
    EXPECT_TRUE(VDDropboxMigrationMark::isMarked());
    VDDropboxMigrationMark::clear();
    // The removal must reach the disk too, or the next launch would find the mark again.
    fnd::UserDefaults::resetStandard();
    EXPECT_FALSE(VDDropboxMigrationMark::isMarked());
}

} // namespace
