// The social-account stand-in: absent for real, scripted for tests, answers on another queue.
#include <gtest/gtest.h>

#include <atomic>

#include "Foundation/MainLoop.h"
#include "System/SocialAccounts.h"

namespace {

using sys::SocialAccounts;

template <typename T> std::optional<T> awaitAccounts(std::function<void(std::function<void(T)>)> start) {
    std::optional<T> result;
    std::atomic<bool> done{false};
    start([&](T value) {
        result = std::move(value);
        done = true;
    });
    fnd::MainLoop::runUntil([&] { return done.load(); }, 5);
    return result;
}

} // namespace

TEST(SocialAccounts, WithoutAServiceNothingIsAvailableAndAccessIsRefused) {
    auto& accounts = SocialAccounts::shared();
    accounts.setScriptForTesting(std::nullopt);
    EXPECT_FALSE(accounts.isAvailableForServiceType(sys::kSocialServiceTypeTwitter));
    auto access = awaitAccounts<std::pair<bool, std::optional<fnd::Error>>>([&](auto done) {
        accounts.requestAccessToAccountsWithType(sys::kAccountTypeIdentifierTwitter,
                                                 [done](bool granted, std::optional<fnd::Error> e) {
                                                     done({granted, e});
                                                 });
    });
    ASSERT_TRUE(access);
    EXPECT_FALSE(access->first);
    ASSERT_TRUE(access->second);
    EXPECT_EQ(access->second->domain, sys::kSocialAccountsErrorDomain);
    auto answer = awaitAccounts<std::optional<fnd::Error>>([&](auto done) {
        accounts.performRequest({},
                                [done](std::optional<sys::SocialResponse>, std::optional<fnd::Error> e) { done(e); });
    });
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE(accounts.performedRequests().empty());
}

TEST(SocialAccounts, ScriptedAccountsShowOnlyAfterAccessAndRequestsAreRecorded) {
    auto& accounts = SocialAccounts::shared();
    SocialAccounts::Script script;
    script.availableServices = {sys::kSocialServiceTypeTwitter};
    script.accounts = {{"a", "one", sys::kAccountTypeIdentifierTwitter},
                       {"b", "two", sys::kAccountTypeIdentifierFacebook}};
    script.responder = [](const sys::SocialRequest& r) {
        return std::make_pair(
            std::optional<sys::SocialResponse>(sys::SocialResponse{r.method == "POST" ? 200 : 405, {}}),
            std::optional<fnd::Error>());
    };
    accounts.setScriptForTesting(script);
    EXPECT_TRUE(accounts.isAvailableForServiceType(sys::kSocialServiceTypeTwitter));
    EXPECT_FALSE(accounts.isAvailableForServiceType(sys::kSocialServiceTypeFacebook));
    EXPECT_TRUE(accounts.accountsWithAccountType(sys::kAccountTypeIdentifierTwitter).empty());
    auto granted = awaitAccounts<bool>([&](auto done) {
        accounts.requestAccessToAccountsWithType(sys::kAccountTypeIdentifierTwitter,
                                                 [done](bool g, std::optional<fnd::Error>) { done(g); });
    });
    EXPECT_EQ(granted, std::optional<bool>(true));
    const auto twitter = accounts.accountsWithAccountType(sys::kAccountTypeIdentifierTwitter);
    ASSERT_EQ(twitter.size(), 1u);
    EXPECT_EQ(twitter[0].username, "one");
    EXPECT_FALSE(accounts.accountWithIdentifier("b")); // its type was not granted

    sys::SocialRequest request{
        sys::kSocialServiceTypeTwitter, "GET", "https://api.example/x", {{"k", "v"}}, twitter[0]};
    auto status = awaitAccounts<int>([&](auto done) {
        accounts.performRequest(request, [done](std::optional<sys::SocialResponse> r, std::optional<fnd::Error>) {
            done(r ? r->statusCode : -1);
        });
    });
    EXPECT_EQ(status, std::optional<int>(405));
    ASSERT_EQ(accounts.performedRequests().size(), 1u);
    EXPECT_EQ(accounts.performedRequests()[0].parameters.at("k"), "v");
    accounts.setScriptForTesting(std::nullopt);
}
