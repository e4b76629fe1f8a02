#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/KeyValueObservable.h"
#include "MVEditingSession.h"

namespace {

// An edited object that records each setting and whether the session let it announce the change.
class Shape : public fnd::KeyValueObservable {
public:
    explicit Shape(const MVEditingSession& session) : session_(session) {
        code("width");
        code("name");
        code("note");
        code("color");
    }
    void set(const std::string& key, fnd::Value value) { values_[key] = std::move(value); }

    std::vector<std::string> settings;
    std::vector<std::string> announced;

private:
    void code(const std::string& key) {
        exposeValue(
            key, [this, key] { return values_[key]; },
            [this, key](const fnd::Value& value) {
                values_[key] = value;
                settings.push_back(key + "=" + value.description());
                if (session_.shouldNotifyValueChangeForKey(key)) {
                    announced.push_back(key);
                }
            });
    }
    const MVEditingSession& session_;
    fnd::Dictionary values_;
};

// A session over a shape of width 10 and name "box", editing those and "note", which starts out nil.
class EditingSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        shape->set("width", 10);
        shape->set("name", "box");
        session.startEditingObject(shape, {"width", "name", "note"});
    }
    MVEditingSession session;
    std::shared_ptr<Shape> shape = std::make_shared<Shape>(session);
};

} // namespace

TEST_F(EditingSessionTest, CommitGoesBackToTheStartAndForwardOnceWithoutAnnouncingTheSessionKeys) {
    EXPECT_TRUE(session.started());
    EXPECT_EQ(session.values(), (fnd::Dictionary{{"width", 10}, {"name", "box"}}));

    // Live edits while the session runs are announced as usual.
    shape->setValueForKey("width", 20);
    shape->setValueForKey("name", "box");
    shape->setValueForKey("color", "later");
    EXPECT_EQ(shape->announced, (std::vector<std::string>{"width", "name", "color"}));
    shape->settings.clear();
    shape->announced.clear();

    session.commitEditing();
    // Each key back to its start value (nil where there was none), then only the changed one forward again.
    EXPECT_EQ(shape->settings, (std::vector<std::string>{"width=10", "name=\"box\"", "note=null", "width=20"}));
    EXPECT_TRUE(shape->announced.empty());
    EXPECT_EQ(shape->valueForKey("width"), fnd::Value(20));
    EXPECT_FALSE(session.started());
    EXPECT_FALSE(session.commiting());
    EXPECT_TRUE(session.keys().empty());
    EXPECT_EQ(session.object(), nullptr);
    EXPECT_EQ(session.values().size(), 2u);
    EXPECT_TRUE(session.shouldNotifyValueChangeForKey("width"));
}

TEST_F(EditingSessionTest, CancelPutsTheStartValuesBackAndLeavesAReleasedObjectAlone) {
    shape->setValueForKey("width", 30);
    shape->setValueForKey("note", "drawn");
    shape->settings.clear();

    session.cancelEditing();
    // The unchanged name is not set; the note, nil at the start, keeps its value.
    EXPECT_EQ(shape->settings, (std::vector<std::string>{"width=10"}));
    EXPECT_EQ(shape->valueForKey("note"), fnd::Value("drawn"));
    EXPECT_FALSE(session.started());
    EXPECT_EQ(session.object(), nullptr);

    session.startEditingObject(shape, {"width"});
    shape->setValueForKey("width", 40);
    std::weak_ptr<Shape> released = shape;
    shape.reset();
    ASSERT_TRUE(released.expired());
    session.cancelEditing();
    EXPECT_FALSE(session.started());
    EXPECT_TRUE(session.keys().empty());
}
