#include <gtest/gtest.h>

#include <string>

#include "Foundation/KeyValueObservable.h"

using namespace fnd;

namespace {

class Page : public KeyValueObservable {
public:
    Page() {
        exposeObservable("title", title);
        exposeObservable("count", count);
        exposeObservable("scale", scale);
        exposeObservable("visible", visible);
        exposeObservable("info", info);
        exposeValue("summary", [this] { return Value(title.get() + "#" + std::to_string(count.get())); });
        exposeValue(
            "margin", [this] { return margin_ < 0 ? Value() : Value(margin_); },
            [this](const Value& value) { margin_ = value.isNull() ? -1 : int(value.integerValue()); });
    }
    Observable<std::string> title;
    Observable<int> count;
    Observable<double> scale;
    Observable<bool> visible;
    Observable<Value> info;

private:
    int margin_ = -1;
};

} // namespace

TEST(KeyValueCodingTests, PropertiesAreReadAndWrittenByNameAsValues) {
    Page page;
    struct Case {
        const char* key;
        Value set;
        Value read;
    };
    const Case cases[] = {
        {"title", "Minutes", "Minutes"},
        {"count", 7, 7},
        {"count", "12", 12}, // converted to the property's type
        {"scale", 1.5, 1.5},
        {"visible", true, true},
        {"info", Dictionary{{"a", 1}}, Dictionary{{"a", 1}}},
        {"margin", 4, 4},
        {"margin", Value(), Value()}, // nil clears
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(page.setValueForKey(c.key, c.set));
        EXPECT_EQ(page.valueForKey(c.key), c.read);
    }
    EXPECT_EQ(page.valueForKey("summary"), Value("Minutes#12"));

    // A read-only or unknown key sets nothing; an unknown key reads as nil.
    EXPECT_FALSE(page.setValueForKey("summary", "x"));
    EXPECT_FALSE(page.setValueForKey("nothing", "x"));
    EXPECT_TRUE(page.valueForKey("nothing").isNull());
}

TEST(KeyValueCodingTests, SettingByNameIsObservedLikeAnyChange) {
    Page page;
    Dictionary seen;
    auto token = page.observeKeyPath("title", {}, [&](const Dictionary& change) { seen = change; });
    page.title.set("Before");
    ASSERT_TRUE(page.setValueForKey("title", "After"));
    EXPECT_EQ(seen, (Dictionary{{"kind", 1}, {"new", "After"}, {"old", "Before"}}));
}
