#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Foundation/MainLoop.h"
#include "System/MailClient.h"
#include "UI/ActivityViewController.h"

namespace {

class RecordingActivity : public ui::Activity {
public:
    explicit RecordingActivity(std::string type) : type_(std::move(type)) {}
    std::string activityType() const override { return type_; }
    std::optional<std::string> activityTitle() const override { return "Record"; }
    bool canPerformWithActivityItems(const std::vector<std::any>& items) const override {
        return !items.empty() && std::any_cast<std::filesystem::path>(&items[0]) != nullptr;
    }
    void prepareWithActivityItems(const std::vector<std::any>& items) override { items_ = items; }
    void performActivity() override { activityDidFinish(true); }
    std::vector<std::any> items_;

private:
    std::string type_;
};

class FileProvider : public ui::ActivityItemProvider {
public:
    explicit FileProvider(bool give) : ActivityItemProvider(std::filesystem::path("/placeholder")), give_(give) {}
    std::any item() override {
        madeOnMainThread_ = fnd::isMainThread();
        type_ = activityType();
        return give_ ? std::any(std::filesystem::path("/tmp/made")) : std::any();
    }
    bool give_;
    bool madeOnMainThread_ = true;
    std::string type_;
};

struct Completion {
    int calls = 0;
    std::optional<std::string> type;
    bool completed = false;
    std::size_t items = 0;
};

std::shared_ptr<ui::ActivityViewController> makeSheet(std::shared_ptr<ui::ActivityItemProvider> provider,
                                                      std::vector<ui::ActivityRef> activities, Completion& result) {
    auto sheet = std::make_shared<ui::ActivityViewController>(
        std::vector<std::any>{std::shared_ptr<ui::ActivityItemSource>(provider)}, std::move(activities));
    sheet->setCompletionWithItemsHandler([&result](const std::optional<std::string>& type, bool completed,
                                                   const std::vector<std::any>& items, const auto&) {
        ++result.calls;
        result.type = type;
        result.completed = completed;
        result.items = items.size();
    });
    return sheet;
}

TEST(ActivityViewControllerTest, AChosenActivityGetsTheProvidersItemMadeOffTheMainQueue) {
    auto provider = std::make_shared<FileProvider>(true);
    auto chosen = std::make_shared<RecordingActivity>("test.record");
    auto excluded = std::make_shared<RecordingActivity>("test.excluded");
    Completion result;
    auto sheet = makeSheet(provider, {chosen, excluded}, result);
    sheet->setExcludedActivityTypes({"test.excluded"});
    // The desktop's mail entry takes files too; without a mail program (as on a machine without a display) it is
    // not offered, so only the application's own entry is.
    sys::MailClient::shared().setTestMode(true);
    sys::MailClient::shared().setTestCanSendMail(false);
    ASSERT_EQ(sheet->availableActivities().size(), 1u);
    sys::MailClient::shared().setTestMode(false);

    sheet->performActivity(chosen);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return result.calls > 0; }, 5));
    EXPECT_FALSE(provider->madeOnMainThread_);
    EXPECT_EQ(provider->type_, "test.record");
    ASSERT_EQ(chosen->items_.size(), 1u);
    EXPECT_EQ(std::any_cast<std::filesystem::path>(chosen->items_[0]), "/tmp/made");
    EXPECT_EQ(result.type, "test.record");
    EXPECT_TRUE(result.completed);
    // The completion runs once.
    sheet->cancel();
    EXPECT_EQ(result.calls, 1);
}

TEST(ActivityViewControllerTest, NothingToShareEndsNotCompletedAndTheMainThreadGetsNoItem) {
    auto provider = std::make_shared<FileProvider>(false);
    auto activity = std::make_shared<RecordingActivity>("test.record");
    Completion result;
    auto sheet = makeSheet(provider, {activity}, result);
    sheet->performActivity(activity);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return result.calls > 0; }, 5));
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(activity->items_.empty());

    auto direct = std::make_shared<FileProvider>(true);
    EXPECT_FALSE(direct->activityViewControllerItemForActivityType(*sheet, "x").has_value());
}

TEST(ActivityViewControllerTest, AnActivityStillRunningWhenItsSheetGoesReportsItsEndButKeepsNoSheet) {
    // An activity whose work outlives the sheet (here the test holds it, as a pending hand-off would): the sheet
    // is let go at once, and the completion still comes when the activity ends.
    struct PendingActivity : RecordingActivity {
        using RecordingActivity::RecordingActivity;
        void performActivity() override { performed = true; }
        bool performed = false;
    };
    auto activity = std::make_shared<PendingActivity>("test.pending");
    Completion result;
    auto sheet = makeSheet(std::make_shared<FileProvider>(true), {activity}, result);
    sheet->performActivity(activity);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return activity->performed; }, 5));
    std::weak_ptr<ui::ActivityViewController> weakSheet = sheet;
    sheet.reset();
    // The worker block that gathered the items may still be letting go of its hold on the sheet after the main
    // queue ran the activity; a sheet kept by the running activity would never go.
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return weakSheet.expired(); }, 5))
        << "the running activity keeps its sheet alive";
    EXPECT_EQ(result.calls, 0);
    activity->activityDidFinish(true);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.type, "test.pending");
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.items, 1u);
}

} // namespace
