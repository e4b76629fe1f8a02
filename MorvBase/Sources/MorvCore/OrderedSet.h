// OrderedSet: a sequence of distinct elements. Positions are dense (0 to count − 1) and the position of
// an element is found in constant average time through a hash map that every operation keeps in step
// with the sequence. Elements can be appended, inserted, removed, moved and swapped.
//
// OrderedSet is a shared handle: copying it shares the one set, and a change made through any handle
// is seen through all of them; the set lives until its last handle goes. Each element lives in a cell
// of its own; an iteration holds the cells that existed when it began, so removing elements while
// iterating is safe (the iteration still reads the removed elements) and elements added meanwhile are
// not visited.
//
// Positions outside an operation's range are refused: the set stays as it was and the message goes to
// the collection misuse reporter. Positional reads and assignments outside the set throw a range
// exception.
//
// Header only. No lock: callers that share a set between threads serialise all access themselves.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Foundation/Error.h"
#include "MorvCore/CollectionSupport.h"

namespace MorvCore {

template <HashableElement T> class OrderedSet;

// The state of one iteration over an OrderedSet: its own copy of the set's cells as they were when the
// iteration began, and the next position to visit. Also serves as the set's forward iterator, so the
// set works with range-for and the standard range algorithms and views; dereferencing yields a copy.
template <HashableElement T> class OrderedSetGenerator {
public:
    using value_type = T;
    using reference = T;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;

    OrderedSetGenerator() = default;

    // A copy of the element at the next position, then advances; no value after the last one.
    std::optional<T> next() {
        if (exhausted()) {
            return std::nullopt;
        }
        return *(*generator_)[position_++];
    }

    T operator*() const { return *(*generator_)[position_]; }
    OrderedSetGenerator& operator++() {
        ++position_;
        return *this;
    }
    OrderedSetGenerator operator++(int) {
        auto previous = *this;
        ++position_;
        return previous;
    }

    // The end marker equals every iteration that has visited all of its cells, however many cells the
    // set holds by now.
    bool operator==(const OrderedSetGenerator& other) const {
        if (isEndMarker_ || other.isEndMarker_) {
            return (isEndMarker_ || exhausted()) && (other.isEndMarker_ || other.exhausted());
        }
        return position_ == other.position_;
    }

private:
    friend class OrderedSet<T>;
    using Cells = std::vector<std::shared_ptr<T>>;

    explicit OrderedSetGenerator(std::shared_ptr<const Cells> cells) : generator_(std::move(cells)) {}
    static OrderedSetGenerator endMarker() {
        OrderedSetGenerator marker;
        marker.isEndMarker_ = true;
        return marker;
    }
    bool exhausted() const { return !generator_ || position_ >= generator_->size(); }

    std::shared_ptr<const Cells> generator_;
    std::size_t position_ = 0;
    bool isEndMarker_ = false;
};

template <HashableElement T> class OrderedSet {
public:
    using value_type = T;
    using iterator = OrderedSetGenerator<T>;
    using const_iterator = OrderedSetGenerator<T>;

    // An empty set.
    OrderedSet() : state_(std::make_shared<State>()) {}
    // A set of the elements of `elements`, in order; of several equal elements only the first is kept.
    template <SequenceOf<T> R> explicit OrderedSet(const R& elements) : OrderedSet() { keepFirstOccurrences(elements); }
    OrderedSet(std::initializer_list<T> elements) : OrderedSet() { keepFirstOccurrences(elements); }

    // Copies share the set. There is no move: a moved-from handle must still refer to a set.
    OrderedSet(const OrderedSet&) = default;
    OrderedSet& operator=(const OrderedSet&) = default;

    std::int64_t count() const { return static_cast<std::int64_t>(state_->contents.size()); }
    bool isEmpty() const { return state_->contents.empty(); }
    std::int64_t startPosition() const { return 0; }
    std::int64_t endPosition() const { return count(); }
    std::int64_t positionAfter(std::int64_t position) const { return position + 1; }

    // The position of `element`, or no value when the set does not hold it.
    std::optional<std::int64_t> indexOf(const T& element) const {
        if (auto found = state_->contents.find(element); found != state_->contents.end()) {
            return found->second;
        }
        return std::nullopt;
    }
    bool contains(const T& element) const { return state_->contents.contains(element); }

    std::optional<T> first() const {
        return isEmpty() ? std::nullopt : std::optional<T>(*state_->sequencedContents.front());
    }
    std::optional<T> last() const {
        return isEmpty() ? std::nullopt : std::optional<T>(*state_->sequencedContents.back());
    }

    // A copy of the element at `position`.
    // REQUIRES: 0 <= position < count; otherwise throws a range exception.
    T operator[](std::int64_t position) const { return *state_->sequencedContents[checkedPosition(position)]; }

    // Replaces the element at `position` by `value`. A value equal to the one replaced takes its place;
    // a value that the set holds at another position is refused (the set would lose an element).
    // REQUIRES: 0 <= position < count; otherwise throws a range exception.
    void assign(std::int64_t position, T value) {
        const std::size_t slot = checkedPosition(position);
        auto& contents = state_->contents;
        if (auto held = contents.find(value); held != contents.end() && held->second != position) {
            reportCollectionMisuse("Attempting to assign an object that is already held at another index");
            return;
        }
        auto& cell = state_->sequencedContents[slot];
        contents.erase(*cell);
        contents.emplace(value, position);
        *cell = std::move(value);
    }

    // True when at least one element of `elements` is in the set.
    template <SequenceOf<T> S> bool intersects(const S& elements) const {
        for (auto&& element : elements) {
            if (contains(element)) {
                return true;
            }
        }
        return false;
    }

    // True when `elements` contains every element of the set; an empty set is a subset of anything.
    // Sequences with a membership test of their own (hashed sets, for example) answer through it.
    template <std::ranges::forward_range S> bool isSubset(const S& elements) const {
        for (const auto& [element, position] : state_->contents) {
            if (!sequenceContains(elements, element)) {
                return false;
            }
        }
        return true;
    }

    // Appends `element`. When the set holds an equal element, `element` replaces that stored copy at its
    // position and no position changes.
    void append(T element) {
        auto& contents = state_->contents;
        if (auto held = contents.find(element); held != contents.end()) {
            const std::int64_t position = held->second;
            contents.erase(held);
            contents.emplace(element, position);
            *state_->sequencedContents[static_cast<std::size_t>(position)] = std::move(element);
            return;
        }
        contents.emplace(element, count());
        state_->sequencedContents.push_back(std::make_shared<T>(std::move(element)));
    }

    // Appends each element of `elements` in order. Iterating a set reads a snapshot of its cells, so
    // appending a set to itself leaves it as it was.
    template <SequenceOf<T> S> void appendContents(const S& elements) {
        for (auto&& element : elements) {
            append(T(element));
        }
    }

    // Inserts `element` at `position`, moving the elements from there one place on. An element the set
    // already holds stays where it is.
    // REQUIRES: 0 <= position <= count; otherwise refused.
    void insert(T element, std::int64_t position) {
        if (position < 0 || position > count()) {
            reportCollectionMisuse("Attempting to insert an object at an index that does not exist");
            return;
        }
        if (contains(element)) {
            return;
        }
        append(std::move(element));
        // Walk the new element down to its place; each element it passes moves one place on.
        for (std::int64_t i = count() - 2; i >= position; --i) {
            exchangeNeighbours(i, i + 1);
        }
    }

    // Inserts the elements of `elements` that the set does not hold yet, in order, from `position` on.
    // An element repeated in `elements` is inserted at its first occurrence.
    // REQUIRES: 0 <= position <= count; otherwise refused.
    template <SequenceOf<T> S> void insertContents(const S& elements, std::int64_t position) {
        if (position < 0 || position > count()) {
            reportCollectionMisuse("Attempting to insert an object at an index that does not exist");
            return;
        }
        auto& contents = state_->contents;
        auto& cells = state_->sequencedContents;
        std::int64_t inserted = 0;
        for (auto&& item : elements) {
            T element(item);
            if (contents.contains(element)) {
                continue;
            }
            const std::int64_t at = position + inserted;
            cells.insert(cells.begin() + at, std::make_shared<T>(element));
            contents.emplace(std::move(element), at);
            ++inserted;
        }
        // The elements behind the inserted ones moved by `inserted` places.
        for (std::int64_t i = position + inserted; i < count(); ++i) {
            contents.find(*cells[static_cast<std::size_t>(i)])->second = i;
        }
    }

    // Removes `element`; the elements behind it move one place back. Nothing changes when the set does
    // not hold it.
    void remove(const T& element) {
        auto& contents = state_->contents;
        auto held = contents.find(element);
        if (held == contents.end()) {
            return;
        }
        const std::int64_t position = held->second;
        contents.erase(held);
        auto& cells = state_->sequencedContents;
        cells.erase(cells.begin() + position);
        for (auto& [other, otherPosition] : contents) {
            if (otherPosition >= position) {
                --otherPosition;
            }
        }
    }

    // Removes each element of `elements` in order.
    template <SequenceOf<T> S> void removeContents(const S& elements) {
        for (auto&& element : elements) {
            remove(T(element));
        }
    }

    // REQUIRES: 0 <= position < count; otherwise refused.
    void removeAt(std::int64_t position) {
        if (position < 0 || position >= count()) {
            reportCollectionMisuse("Attempting to remove an object at an index that does not exist");
            return;
        }
        remove(T(*state_->sequencedContents[static_cast<std::size_t>(position)]));
    }

    // Empties the set and gives back the storage of both containers.
    void removeAll() {
        std::unordered_map<T, std::int64_t>().swap(state_->contents);
        std::vector<std::shared_ptr<T>>().swap(state_->sequencedContents);
    }

    // Moves `element` to position `to`; the elements it passes move one place towards its old position.
    // Nothing changes when the set does not hold it.
    // REQUIRES: 0 <= to < count, checked first; otherwise refused.
    void moveElement(const T& element, std::int64_t to) {
        if (to < 0 || to >= count()) {
            reportCollectionMisuse("Attempting to move an object at an index that does not exist");
            return;
        }
        const auto from = indexOf(element);
        if (!from || *from == to) {
            return;
        }
        const std::int64_t step = *from < to ? 1 : -1;
        for (std::int64_t current = *from; current != to; current += step) {
            exchangeNeighbours(current, current + step);
        }
    }

    // REQUIRES: 0 <= from < count and 0 <= to < count; otherwise refused.
    void moveAt(std::int64_t from, std::int64_t to) {
        if (from < 0 || from >= count() || to < 0 || to >= count()) {
            reportCollectionMisuse("Attempting to move an object at or to an index that does not exist");
            return;
        }
        moveElement(T(*state_->sequencedContents[static_cast<std::size_t>(from)]), to);
    }

    // Exchanges the positions of `a` and `b`; the given values replace the stored equal copies. Nothing
    // changes unless the set holds both.
    void swap(T a, T b) {
        auto& contents = state_->contents;
        auto heldA = contents.find(a);
        auto heldB = contents.find(b);
        if (heldA == contents.end() || heldB == contents.end()) {
            return;
        }
        const std::int64_t positionA = heldA->second;
        const std::int64_t positionB = heldB->second;
        heldA->second = positionB;
        heldB->second = positionA;
        auto& cells = state_->sequencedContents;
        *cells[static_cast<std::size_t>(positionA)] = std::move(b);
        *cells[static_cast<std::size_t>(positionB)] = std::move(a);
    }

    // Starts an iteration over the elements as they stand now.
    OrderedSetGenerator<T> makeIterator() const {
        return OrderedSetGenerator<T>(
            std::make_shared<const std::vector<std::shared_ptr<T>>>(state_->sequencedContents));
    }
    OrderedSetGenerator<T> begin() const { return makeIterator(); }
    OrderedSetGenerator<T> end() const { return OrderedSetGenerator<T>::endMarker(); }

    // "OrderedSet (<count> object(s)): [<element>, <element>, ...]"
    std::string description() const {
        std::string text = "OrderedSet (" + std::to_string(count()) + " object(s)): [";
        bool separate = false;
        for (const auto& cell : state_->sequencedContents) {
            if (separate) {
                text += ", ";
            }
            text += elementText(*cell);
            separate = true;
        }
        return text + "]";
    }

    // Equal elements in equal order.
    bool operator==(const OrderedSet& other) const {
        if (count() != other.count()) {
            return false;
        }
        for (const auto& [element, position] : state_->contents) {
            if (other.indexOf(element) != position) {
                return false;
            }
        }
        return true;
    }

    // a + s and a - s change the set a refers to and return that same set, not a new one.
    template <SequenceOf<T> S> friend OrderedSet operator+(OrderedSet set, const S& elements) {
        set.appendContents(elements);
        return set;
    }
    template <SequenceOf<T> S> OrderedSet& operator+=(const S& elements) {
        appendContents(elements);
        return *this;
    }
    template <SequenceOf<T> S> friend OrderedSet operator-(OrderedSet set, const S& elements) {
        set.removeContents(elements);
        return set;
    }
    template <SequenceOf<T> S> OrderedSet& operator-=(const S& elements) {
        removeContents(elements);
        return *this;
    }

private:
    struct State {
        std::unordered_map<T, std::int64_t> contents;      // element → position
        std::vector<std::shared_ptr<T>> sequencedContents; // cells in position order
    };

    template <class S> void keepFirstOccurrences(const S& elements) {
        for (auto&& item : elements) {
            T element(item);
            if (!contains(element)) {
                append(std::move(element));
            }
        }
    }

    std::size_t checkedPosition(std::int64_t position) const {
        if (position < 0 || position >= count()) {
            throw fnd::Exception(fnd::kRangeException, "OrderedSet: position " + std::to_string(position) +
                                                           " outside 0..<" + std::to_string(count()));
        }
        return static_cast<std::size_t>(position);
    }

    // Exchanges the values held by the cells at two positions and renumbers both.
    void exchangeNeighbours(std::int64_t a, std::int64_t b) {
        auto& cells = state_->sequencedContents;
        auto& cellA = *cells[static_cast<std::size_t>(a)];
        auto& cellB = *cells[static_cast<std::size_t>(b)];
        std::swap(cellA, cellB);
        state_->contents.find(cellA)->second = a;
        state_->contents.find(cellB)->second = b;
    }

    template <class S> static bool sequenceContains(const S& elements, const T& element) {
        if constexpr (requires { elements.contains(element); }) {
            return elements.contains(element);
        } else {
            return std::ranges::find(elements, element) != std::ranges::end(elements);
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace MorvCore
