#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "NoteStoreConstants.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/CloudKit/CKTypes.h"
#include "Services/Evernote/EvernoteClient.h"
#include "Services/Http/HttpClient.h"
#include "VDServiceErrorText.h"

namespace {

class ServiceErrorText : public ::testing::Test {
protected:
    void SetUp() override { fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR); }
};

// A text a person reads: sentences (a capital first, or the lower-case name iCloud; a full stop last) that name
// neither the error's domain nor its number.
::testing::AssertionResult readsAsSentences(const std::string& text, const fnd::Error& error) {
    if (text.empty() || (!std::isupper(static_cast<unsigned char>(text.front())) && !text.starts_with("iCloud")) ||
        text.back() != '.') {
        return ::testing::AssertionFailure() << "not a sentence: \"" << text << "\"";
    }
    if (text.find(error.domain) != std::string::npos ||
        std::regex_search(text, std::regex("(error|code|status) -?[0-9]+", std::regex::icase))) {
        return ::testing::AssertionFailure() << "names the error's domain or number: \"" << text << "\"";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(ServiceErrorText, EveryServiceErrorCodeIsToldInSentencesWithoutItsDomainOrNumber) {
    struct Domain {
        const char* domain;
        const char* storeType;
        std::vector<std::int64_t> codes;
    };
    std::vector<std::int64_t> edam;
    for (std::int64_t code = 1; code <= 19; ++code) {
        edam.push_back(code);
    }
    edam.push_back(svc::evernote::kEvernoteTransportErrorCode);
    const Domain domains[] = {
        {VDErrorDomain, "Dropbox", {100, 512, 513, 514, 515, 516, 520, 521, 522, 523, 536, 550, 551, 1024, 777}},
        {vd_dropbox::kDropboxErrorDomain, "Dropbox", {1, 2, 3, 4, 5, 77}},
        {svc::ck::kCKErrorDomain, "iCloud", {1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 14, 15, 20, 21, 22, 23, 25, 26, 77}},
        {svc::evernote::kEvernoteErrorDomain, "Evernote", edam},
        {svc::http::kURLErrorDomain, "Dropbox", {-1, -999, -1000, -1001, -1003, -1004, -1005, -1103, -1200, -1202}},
        {fnd::kPOSIXErrorDomain, "local", {28}},
        {"org.example.elsewhere", "Evernote", {7}},
    };
    VDSyncWaiting waiting;
    waiting.pendingChanges = 3;
    waiting.retryTime = 100 + 40;
    for (const auto& domain : domains) {
        for (const std::int64_t code : domain.codes) {
            // The errors as the stores leave them: no description of their own, the bare code.
            const fnd::Error error(domain.domain, code);
            SCOPED_TRACE(error.description());
            for (const auto context : {VDErrorContext::Sync, VDErrorContext::SignIn}) {
                EXPECT_TRUE(readsAsSentences(vd_serviceErrorSentence(error, domain.storeType, context), error));
            }
            const VDServiceErrorText told = vd_serviceErrorText(error, domain.storeType);
            EXPECT_FALSE(told.reason.empty());
            EXPECT_TRUE(readsAsSentences(told.userCan, error));
            for (const auto audience : {VDProblemAudience::Window, VDProblemAudience::Command}) {
                EXPECT_TRUE(readsAsSentences(
                    vd_storeProblemMessage(error, domain.storeType, waiting, 100, std::nullopt, audience), error));
            }
        }
    }
}

TEST_F(ServiceErrorText, AWaitTheServiceAskedForSaysWhatIsKeptAndWhen) {
    fnd::Error rateLimited(vd_dropbox::kDropboxErrorDomain, vd_dropbox::kDropboxErrorRetryLater,
                           fnd::Dictionary{{VDErrorRetryAfterKey, 3600.0}});
    VDSyncWaiting waiting;
    waiting.pendingChanges = 1;
    waiting.retryTime = 1000 + 3600;
    const std::string window = vd_storeProblemMessage(rateLimited, "Dropbox", waiting, 1000);
    EXPECT_NE(window.find("Dropbox asked Vindel to wait"), std::string::npos) << window;
    EXPECT_TRUE(std::regex_search(window, std::regex("1 change is kept on this computer and sent when Vindel tries "
                                                     "again at [0-2][0-9]:[0-5][0-9]\\.")))
        << window;
    // A command's program ends: its next run sends the change.
    const std::string command =
        vd_storeProblemMessage(rateLimited, "Dropbox", waiting, 1000, std::nullopt, VDProblemAudience::Command);
    EXPECT_TRUE(std::regex_search(command, std::regex("1 change is kept on this computer and sent by the next run of "
                                                      "vindel\\. Nothing is lost: run vindel again after "
                                                      "[0-2][0-9]:[0-5][0-9], for instance with --list-notes\\.")))
        << command;
    EXPECT_EQ(command.find("tries again by itself"), std::string::npos) << command;
}

TEST_F(ServiceErrorText, AnEndedSignInIsToldAsAnExpiryOnceItsExpiryHasPassed) {
    const fnd::Error refused(svc::evernote::kEvernoteErrorDomain, 9,
                             fnd::Dictionary{{svc::evernote::kEvernoteParameterKey, "authenticationToken"},
                                             {VDErrorAccountRevokedKey, true}});
    const fnd::Date now = fnd::Clock::shared().currentDate();
    EXPECT_EQ(vd_serviceErrorText(refused, "Evernote").kind, VDServiceErrorKind::SignIn);
    EXPECT_EQ(vd_serviceErrorText(refused, "Evernote", VDErrorContext::Sync, now.addingTimeInterval(86400)).kind,
              VDServiceErrorKind::SignIn);
    const auto expired = vd_serviceErrorText(refused, "Evernote", VDErrorContext::Sync, now.addingTimeInterval(-60));
    EXPECT_EQ(expired.kind, VDServiceErrorKind::Expired);
    EXPECT_NE(expired.happened.find("Your Evernote sign-in expired on " + vd_dayText(now.addingTimeInterval(-60))),
              std::string::npos)
        << expired.happened;
    // The stores are off: nothing is retried, the notes stay.
    VDSyncWaiting waiting;
    waiting.pendingChanges = 2;
    const std::string message = vd_storeProblemMessage(refused, "Evernote", waiting, 0, now.addingTimeInterval(-60));
    EXPECT_NE(message.find("The Evernote stores are turned off; their notes and 2 changes not yet sent stay"),
              std::string::npos)
        << message;
}

TEST_F(ServiceErrorText, ASignInsOwnSentenceIsKeptAndABareOneIsReplaced) {
    const auto timedOut = fnd::Error::withDescription(svc::http::kURLErrorDomain, svc::http::kURLErrorTimedOut,
                                                      "The sign-in was not approved in time");
    EXPECT_EQ(vd_serviceErrorSentence(timedOut, "Dropbox", VDErrorContext::SignIn),
              "The sign-in was not approved in time. Check the network connection, then sign in again.");
    // In a sync error the service's own reason ("THROTTLED") gives way to the sentence of its kind.
    const auto throttled =
        fnd::Error::withDescription(svc::ck::kCKErrorDomain, svc::ck::kCKErrorRequestRateLimited, "THROTTLED");
    EXPECT_EQ(vd_serviceErrorSentence(throttled, "iCloud"),
              "iCloud asked Vindel to wait before sending more. Nothing: Vindel tries again by itself.");
}

TEST_F(ServiceErrorText, AStoreRowSaysWhatItsStoresWaitFor) {
    const fnd::Error wait(vd_dropbox::kDropboxErrorDomain, vd_dropbox::kDropboxErrorRetryLater);
    const fnd::Error full(VDErrorDomain, VDErrorCodeOverQuota);
    const fnd::Error unreachable(vd_dropbox::kDropboxErrorDomain, vd_dropbox::kDropboxErrorConnectionFailed);
    struct Case {
        const char* name;
        VDSyncWaiting waiting;
        bool syncing;
        std::optional<std::string> line;
    } cases[] = {
        {"a retry the service asked for",
         {3, false, 140.0, wait, std::nullopt},
         false,
         "3 changes waiting — retrying in 40 s: the service asked to wait"},
        {"pushes paused by a full account",
         {1, true, 400.0, full, std::nullopt},
         true,
         "1 change waiting — paused, retrying in 5 min: the account is full"},
        {"stopped without changes",
         {0, false, std::nullopt, std::nullopt, unreachable},
         false,
         "Dropbox could not be reached"},
        {"changes on their way while syncing",
         {2, false, std::nullopt, std::nullopt, std::nullopt},
         true,
         std::nullopt},
        {"changes of a store that is not syncing",
         {2, false, std::nullopt, std::nullopt, std::nullopt},
         false,
         "2 changes waiting"},
        {"nothing", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_storeWaitingLine(c.waiting, "Dropbox", c.syncing, 100), c.line) << c.name;
    }
    // Several stores of one type: their changes add up, the earliest retry and its cause are told.
    const auto combined = vd_combinedWaiting({cases[0].waiting, cases[1].waiting});
    EXPECT_EQ(combined.pendingChanges, 4u);
    EXPECT_EQ(combined.retryTime, 140.0);
    EXPECT_TRUE(combined.pushesPaused);
}
