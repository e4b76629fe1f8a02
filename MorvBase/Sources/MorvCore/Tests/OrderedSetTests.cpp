/*
 * Exercises OrderedSet through its public calls: which copy of equal elements is stored, how
 * positions shift on moves, insertions and removals, and which calls are refused. The tests read a
 * set back through elements, names or tags, and those that change positions often follow with
 * expectSetConsistent, which compares indexOf with the iteration order. The OrderedSetTest fixture
 * installs its own misuse reporter before each test and restores the earlier one afterwards, so
 * refused calls collect in messages. Several tests carry one set through a chain of steps, so the
 * order of their statements matters.
 */
#include "MorvCore/OrderedSet.h"

#include "MorvCore/CountedSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <ranges>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using MorvCore::OrderedSet;

// An element equal to others of the same name whatever its tag, so tests can tell which copy is stored.
struct Tagged {
    std::string name;
    int tag = 0;
    // Two values with different tags compare equal, so a comparison of whole elements would miss a
    // wrong copy; the tests compare tags() separately.
    bool operator==(const Tagged& other) const { return name == other.name; }
};

} // namespace

// Hashes the name alone to match operator==: equal values must have equal hashes, or {"a", 1} and
// {"a", 2} could end up as two elements. The specialization has to precede the first use that
// instantiates std::hash<Tagged>.
template <> struct std::hash<Tagged> {
    std::size_t operator()(const Tagged& value) const { return std::hash<std::string>{}(value.name); }
};

namespace {

// Iterators must be copyable, comparable and good for repeated passes; a change that makes
// iteration single-pass stops the build here.
static_assert(std::ranges::forward_range<OrderedSet<int>>);

// Copies the elements out in iteration order, so a whole set can be compared with a plain vector,
// order included.
template <class T> std::vector<T> elements(const OrderedSet<T>& set) {
    std::vector<T> result;
    for (const T& element : set) {
        result.push_back(element);
    }
    return result;
}

std::vector<std::string> names(const OrderedSet<Tagged>& set) {
    std::vector<std::string> result;
    for (const Tagged& element : set) {
        result.push_back(element.name);
    }
    return result;
}

// Read together with names(), this shows which of several equal copies the set holds at each
// position.
std::vector<int> tags(const OrderedSet<Tagged>& set) {
    std::vector<int> result;
    for (const Tagged& element : set) {
        result.push_back(element.tag);
    }
    return result;
}

// The map and the sequence agree: every element is found at the position it is read from.
template <class T> void expectSetConsistent(const OrderedSet<T>& set) {
    std::int64_t position = 0;
    for (const T& element : set) {
        // Duplicates fail here too: an element reached at two positions can have only one index.
        EXPECT_EQ(set.indexOf(element), position) << "element at " << position;
        ++position;
    }
    // By now position is the number of elements visited, so a count that differs from the
    // iteration is caught.
    EXPECT_EQ(position, set.count());
}

// Captures the messages of refused calls for the duration of a test.
class OrderedSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this and must not be called once the fixture is gone, which is why
        // TearDown has to put the returned reporter back.
        previous_ = MorvCore::setCollectionMisuseReporter([this](const std::string& m) { messages.push_back(m); });
    }
    void TearDown() override { MorvCore::setCollectionMisuseReporter(std::move(previous_)); }

    // One entry per reported call, in call order; it starts empty because gtest builds a new
    // fixture object for each test.
    std::vector<std::string> messages;

private:
    MorvCore::CollectionMisuseReporter previous_;
};

TEST_F(OrderedSetTest, CreationKeepsTheFirstOfEqualElements) {
    // The third entry equals the first by name and is dropped, so a keeps tag 1 rather than 2.
    const OrderedSet<Tagged> set{{"a", 1}, {"b", 1}, {"a", 2}};
    EXPECT_EQ(names(set), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tags(set), (std::vector<int>{1, 1}));

    const std::vector<std::string> words{"x", "y", "x", "z"};
    // Building from another container follows the same rule: the second x is dropped and z ends up
    // at position 2.
    EXPECT_EQ(elements(OrderedSet<std::string>(words)), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(OrderedSetTest, AppendingAnEqualElementReplacesTheStoredCopyInPlace) {
    OrderedSet<Tagged> set{{"a", 1}, {"b", 1}, {"c", 1}};
    // Equal to the held b, so the count stays at three and position 1 goes from tag 1 to tag 2.
    // Creation does the opposite and keeps the earlier copy.
    set.append({"b", 2});
    EXPECT_EQ(names(set), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(tags(set), (std::vector<int>{1, 2, 1}));
    // d is new and goes to the end, while a is overwritten at position 0, so the tags become 3, 2,
    // 1, 1.
    set.appendContents(std::vector<Tagged>{{"d", 1}, {"a", 3}});
    EXPECT_EQ(names(set), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(tags(set), (std::vector<int>{3, 2, 1, 1}));
    expectSetConsistent(set);
}

TEST_F(OrderedSetTest, DescriptionListsTheElementsInOrder) {
    // The braced lists stand inside parentheses because the preprocessor would otherwise split the
    // macro argument at their commas.
    EXPECT_EQ(OrderedSet<int>({1, 2, 3}).description(), "OrderedSet (3 object(s)): [1, 2, 3]");
    EXPECT_EQ(OrderedSet<int>().description(), "OrderedSet (0 object(s)): []");
    EXPECT_EQ(OrderedSet<std::string>({"pen"}).description(), "OrderedSet (1 object(s)): [pen]");
    EXPECT_EQ(OrderedSet<double>({0.1, 2.5}).description(), "OrderedSet (2 object(s)): [0.1, 2.5]");
    // Elements that describe themselves are printed with their own description.
    const OrderedSet<MorvCore::CountedSet<std::string>> nested{{"pen"}};
    EXPECT_EQ(nested.description(), "OrderedSet (1 object(s)): [<CountedSet>:\n\t- pen : 1x\n]");
}

TEST_F(OrderedSetTest, PositionsOutsideTheRangeAreReportedAndChangeNothing) {
    // One refused call with the message it must produce; what labels the row in failure output.
    struct Case {
        const char* what;
        std::function<void(OrderedSet<std::string>&)> call;
        const char* message;
    };
    const char* removeMessage = "Attempting to remove an object at an index that does not exist";
    const char* moveMessage = "Attempting to move an object at an index that does not exist";
    const char* moveAtMessage = "Attempting to move an object at or to an index that does not exist";
    const char* insertMessage = "Attempting to insert an object at an index that does not exist";
    // With three elements held, removals and moves accept 0 to 2, while insertion also accepts 3,
    // the end; hence removeAt is tried with 3 but insert with 4. The row for z shows that a bad
    // target is reported even when the element is not held.
    const Case cases[] = {
        {"removeAt(5)", [](auto& s) { s.removeAt(5); }, removeMessage},
        {"removeAt(3)", [](auto& s) { s.removeAt(3); }, removeMessage},
        {"removeAt(-1)", [](auto& s) { s.removeAt(-1); }, removeMessage},
        {"moveElement(a, 3)", [](auto& s) { s.moveElement("a", 3); }, moveMessage},
        {"moveElement(z, 3)", [](auto& s) { s.moveElement("z", 3); }, moveMessage},
        {"moveElement(a, -1)", [](auto& s) { s.moveElement("a", -1); }, moveMessage},
        {"moveAt(3, 0)", [](auto& s) { s.moveAt(3, 0); }, moveAtMessage},
        {"moveAt(0, 3)", [](auto& s) { s.moveAt(0, 3); }, moveAtMessage},
        {"insert(x, 4)", [](auto& s) { s.insert("x", 4); }, insertMessage},
        {"insert(x, -1)", [](auto& s) { s.insert("x", -1); }, insertMessage},
        {"insertContents(x, 4)", [](auto& s) { s.insertContents(std::vector<std::string>{"x"}, 4); }, insertMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share messages, so without this the second row would see two entries instead of
        // one.
        messages.clear();
        OrderedSet<std::string> set{"a", "b", "c"};
        c.call(set);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_EQ(elements(set), (std::vector<std::string>{"a", "b", "c"}));
        expectSetConsistent(set);
    }
}

TEST_F(OrderedSetTest, MovesShiftThePassedElements) {
    OrderedSet<std::string> set{"a", "b", "c"};
    // The target is the position after the move: a goes from 0 to 2, and b and c each step down by
    // one.
    set.moveElement("a", 2);
    EXPECT_EQ(elements(set), (std::vector<std::string>{"b", "c", "a"}));
    expectSetConsistent(set);
    set.moveAt(2, 0);
    EXPECT_EQ(elements(set), (std::vector<std::string>{"a", "b", "c"}));
    expectSetConsistent(set);
    // z is not held and b already stands at 1. With the target in range, both calls leave the set
    // as it is and report nothing.
    set.moveElement("z", 1);
    set.moveElement("b", 1);
    EXPECT_EQ(elements(set), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(OrderedSetTest, InsertPlacesNewElementsAndLeavesHeldOnes) {
    OrderedSet<std::string> set{"a", "b", "c"};
    // Position 3 equals the count, so d goes to the end. x at 0 then gives x, a, b, c, d, and y at
    // 2 lands between a and b.
    set.insert("d", 3);
    set.insert("x", 0);
    set.insert("y", 2);
    EXPECT_EQ(elements(set), (std::vector<std::string>{"x", "a", "y", "b", "c", "d"}));
    expectSetConsistent(set);
    // An element already held is not moved by insert: c stays at 4 although 0 was asked for.
    set.insert("c", 0);
    EXPECT_EQ(set.indexOf("c"), 4);

    OrderedSet<std::string> empty;
    // In an empty set 0 equals the count, so it is a valid place to insert.
    empty.insert("only", 0);
    EXPECT_EQ(elements(empty), std::vector<std::string>{"only"});
    EXPECT_TRUE(messages.empty());
}

TEST_F(OrderedSetTest, InsertContentsSkipsHeldAndRepeatedElementsAndRenumbersTheTail) {
    OrderedSet<std::string> set{"a", "b", "c"};
    // b is already held and the second x repeats the first, so only x and y enter, at 1 and 2. The
    // old b and c move from 1 and 2 to 3 and 4, and their indexes must follow.
    set.insertContents(std::vector<std::string>{"x", "b", "y", "x"}, 1);
    EXPECT_EQ(elements(set), (std::vector<std::string>{"a", "x", "y", "b", "c"}));
    expectSetConsistent(set);
    set.insertContents(std::vector<std::string>{"z"}, set.count());
    EXPECT_EQ(set.last(), "z");
    expectSetConsistent(set);
}

TEST_F(OrderedSetTest, RemovalsRenumberTheLaterElements) {
    OrderedSet<std::string> set{"a", "b", "c", "d"};
    set.removeAt(0);
    EXPECT_EQ(elements(set), (std::vector<std::string>{"b", "c", "d"}));
    // c stood at 2 before the removal at 0; a stale index would still say 2.
    EXPECT_EQ(set.indexOf("c"), 1);
    // Removing an element that is not held does nothing, alone or within a list as in the next
    // call.
    set.remove("z");
    set.removeContents(std::vector<std::string>{"c", "z"});
    EXPECT_EQ(elements(set), (std::vector<std::string>{"b", "d"}));
    expectSetConsistent(set);
    EXPECT_EQ(set.indexOf("a"), std::nullopt);
    set.removeAll();
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.first(), std::nullopt);
    EXPECT_EQ(set.last(), std::nullopt);
}

TEST_F(OrderedSetTest, SwapExchangesPositionsAndStoresTheGivenValues) {
    OrderedSet<Tagged> set{{"a", 1}, {"b", 1}, {"c", 1}};
    // The arguments find the held elements by name, but their own tags are stored: c with tag 3
    // goes to position 0 and a with tag 2 to position 2.
    set.swap({"a", 2}, {"c", 3});
    EXPECT_EQ(names(set), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(tags(set), (std::vector<int>{3, 1, 2}));
    expectSetConsistent(set);
    // Both elements must be held. z is not, so nothing changes, and a does not even take tag 4.
    set.swap({"a", 4}, {"z", 4});
    EXPECT_EQ(names(set), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(tags(set), (std::vector<int>{3, 1, 2}));
}

TEST_F(OrderedSetTest, AssignmentKeepsTheElementsDistinct) {
    OrderedSet<Tagged> set{{"a", 1}, {"b", 1}, {"c", 1}};
    // x takes the place of b, which must then also be gone from the lookup.
    set.assign(1, {"x", 1});
    EXPECT_EQ(names(set), (std::vector<std::string>{"a", "x", "c"}));
    EXPECT_EQ(set.indexOf({"b"}), std::nullopt);
    // The new value equals the one already at this position, so only the stored copy changes and
    // nothing is reported.
    set.assign(1, {"x", 2});
    EXPECT_EQ(tags(set), (std::vector<int>{1, 2, 1}));
    expectSetConsistent(set);

    // c is held at position 2, so storing it at 0 as well would break distinctness. The call is
    // refused with one message, and the tag of c stays 1.
    set.assign(0, {"c", 5});
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(names(set), (std::vector<std::string>{"a", "x", "c"}));
    EXPECT_EQ(tags(set), (std::vector<int>{1, 2, 1}));
    expectSetConsistent(set);

    // Assigning at the count does not append. Subscripts and assign throw when out of range,
    // whereas removeAt, moves and insertions report.
    EXPECT_THROW(set.assign(3, {"y"}), fnd::Exception);
    EXPECT_THROW(set[-1], fnd::Exception);
    EXPECT_EQ(set[2].name, "c");
}

TEST_F(OrderedSetTest, MembershipQueries) {
    const OrderedSet<int> set{1, 2, 3};
    EXPECT_FALSE(set.intersects(std::vector<int>{}));
    EXPECT_FALSE(set.intersects(std::vector<int>{7, 8}));
    EXPECT_TRUE(set.intersects(std::vector<int>{7, 2}));
    EXPECT_TRUE(OrderedSet<int>().isSubset(std::vector<int>{}));
    // Order and the extra 4 do not matter; each element of the set just has to occur in the
    // argument.
    EXPECT_TRUE(set.isSubset(std::vector<int>{3, 4, 2, 1}));
    EXPECT_FALSE(set.isSubset(std::unordered_set<int>{1, 2}));
    EXPECT_TRUE(set.isSubset(OrderedSet<int>{3, 2, 1, 0}));
}

TEST_F(OrderedSetTest, EqualityNeedsEqualElementsInEqualOrder) {
    EXPECT_EQ(OrderedSet<int>(), OrderedSet<int>());
    EXPECT_EQ(OrderedSet<int>({1, 2}), OrderedSet<int>({1, 2}));
    EXPECT_NE(OrderedSet<int>({1, 2}), OrderedSet<int>({2, 1}));
    EXPECT_NE(OrderedSet<int>({1, 2}), OrderedSet<int>({1, 2, 3}));
}

TEST_F(OrderedSetTest, HandlesShareOneSet) {
    OrderedSet<int> a{1, 2};
    // Copying an OrderedSet copies a handle, so the append through alias is visible through a.
    OrderedSet<int> alias = a;
    alias.append(3);
    EXPECT_EQ(elements(a), (std::vector<int>{1, 2, 3}));

    // a + s changes a and hands back a itself.
    OrderedSet<int> sum = a + std::vector<int>{4};
    sum.append(5);
    EXPECT_EQ(elements(a), (std::vector<int>{1, 2, 3, 4, 5}));
    // Subtraction also changes a and hands it back: a becomes 2, 3, 4, 5, and removing 2 through
    // difference leaves 3, 4, 5 in a.
    OrderedSet<int> difference = a - std::vector<int>{1};
    difference.remove(2);
    EXPECT_EQ(elements(a), (std::vector<int>{3, 4, 5}));

    a += std::vector<int>{6};
    a -= std::vector<int>{3};
    EXPECT_EQ(elements(a), (std::vector<int>{4, 5, 6}));
}

TEST_F(OrderedSetTest, CombiningASetWithItself) {
    OrderedSet<int> set{1, 2, 3};
    // The argument is the very set being changed; its elements are all held already, so the order
    // and count stay.
    set = set + set;
    EXPECT_EQ(elements(set), (std::vector<int>{1, 2, 3}));
    expectSetConsistent(set);
    set.insertContents(set, 1);
    EXPECT_EQ(elements(set), (std::vector<int>{1, 2, 3}));
    // The set is emptied while serving as the list of what to remove; reading the shrinking
    // sequence directly could skip elements.
    set -= set;
    EXPECT_TRUE(set.isEmpty());
}

TEST_F(OrderedSetTest, IterationReadsTheCellsThatExistedWhenItBegan) {
    OrderedSet<std::string> set{"a", "b", "c"};
    std::vector<std::string> visited;
    // Each pass removes the current element and appends a changed one. The loop must still visit
    // just a, b and c; if it saw the appended elements, it would keep producing new ones and not
    // end.
    for (const std::string& element : set) {
        visited.push_back(element);
        set.remove(element);
        set.append(element + "+");
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(elements(set), (std::vector<std::string>{"a+", "b+", "c+"}));

    // The generator is taken before removeAll and still yields the three old elements, then
    // nullopt.
    auto generator = set.makeIterator();
    set.removeAll();
    EXPECT_EQ(generator.next(), "a+");
    EXPECT_EQ(generator.next(), "b+");
    EXPECT_EQ(generator.next(), "c+");
    EXPECT_EQ(generator.next(), std::nullopt);
}

TEST_F(OrderedSetTest, WorksWithStandardRangeAlgorithms) {
    const OrderedSet<int> set{5, 6, 7, 8};
    // Not const, because the begin of a filter view is a non-const member.
    auto even = set | std::views::filter([](int v) { return v % 2 == 0; });
    EXPECT_EQ(std::vector<int>(even.begin(), even.end()), (std::vector<int>{6, 8}));
    EXPECT_EQ(std::ranges::distance(set), 4);
    EXPECT_NE(std::ranges::find(set, 7), set.end());
}

} // namespace
