// OrderedDictionary: a map that remembers the order of its keys. It reads like a hash map (value by key)
// and like a bidirectional collection of (key, value) pairs at integer positions from 0, and it can be
// edited by key or by position, sorted, sliced and compared. OrderedDictionarySlice is a read-only view
// of the pairs between two positions; it keeps the dictionary's positions.
//
// Both are values: a copy, and a slice, never see later changes to the dictionary they came from.
// Lookups that may miss return an empty optional. Calls that break an operation's limits (a position
// outside the range, a key that is already present) throw fnd::Exception before changing anything.
//
// Header only. Any thread, one thread at a time per value.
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

// The element of an ordered dictionary.
template <class Key, class Value> struct OrderedDictionaryElement {
    Key key;
    Value value;

    bool operator==(const OrderedDictionaryElement&) const = default;
};

template <HashableElement Key, std::copyable Value> class OrderedDictionary;
template <HashableElement Key, std::copyable Value> class OrderedDictionarySlice;

// Walks the positions of a dictionary; dereferencing reads the pair at the position (a copy).
template <HashableElement Key, std::copyable Value> class OrderedDictionaryIterator {
public:
    using value_type = OrderedDictionaryElement<Key, Value>;
    using reference = value_type;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::bidirectional_iterator_tag;

    OrderedDictionaryIterator() = default;
    OrderedDictionaryIterator(const OrderedDictionary<Key, Value>* dictionary, std::int64_t position)
        : dictionary_(dictionary), position_(position) {}

    value_type operator*() const { return dictionary_->at(position_); }
    OrderedDictionaryIterator& operator++() {
        ++position_;
        return *this;
    }
    OrderedDictionaryIterator operator++(int) {
        auto previous = *this;
        ++position_;
        return previous;
    }
    OrderedDictionaryIterator& operator--() {
        --position_;
        return *this;
    }
    OrderedDictionaryIterator operator--(int) {
        auto previous = *this;
        --position_;
        return previous;
    }
    bool operator==(const OrderedDictionaryIterator& other) const { return position_ == other.position_; }

private:
    const OrderedDictionary<Key, Value>* dictionary_ = nullptr;
    std::int64_t position_ = 0;
};

template <HashableElement Key, std::copyable Value> class OrderedDictionary {
public:
    using Element = OrderedDictionaryElement<Key, Value>;
    using value_type = Element;
    using iterator = OrderedDictionaryIterator<Key, Value>;
    using const_iterator = iterator;

    OrderedDictionary() = default;
    // The pairs in order. REQUIRES: the keys are distinct; otherwise throws an invalid-argument exception.
    OrderedDictionary(std::initializer_list<Element> elements) { appendAll(elements); }
    // From any sequence of elements or of pairs (first is the key, second the value); the keys must be
    // distinct.
    template <std::ranges::input_range R> explicit OrderedDictionary(const R& elements) { appendAll(elements); }

    std::int64_t count() const { return static_cast<std::int64_t>(orderedKeys_.size()); }
    bool isEmpty() const { return orderedKeys_.empty(); }

    // Access and editing by key.

    // The value of `key`, or no value when the key is absent.
    std::optional<Value> value(const Key& key) const {
        if (auto found = keysToValues_.find(key); found != keysToValues_.end()) {
            return found->second;
        }
        return std::nullopt;
    }
    // A value is stored as by updateValue; no value removes the key as by removeValue.
    void setValue(std::optional<Value> value, const Key& key) {
        if (value) {
            updateValue(std::move(*value), key);
        } else {
            removeValue(key);
        }
    }
    bool containsKey(const Key& key) const { return indexForKey(key).has_value(); }
    // The position of `key`, or no value when the key is absent.
    std::optional<std::int64_t> indexForKey(const Key& key) const {
        if (auto found = std::find(orderedKeys_.begin(), orderedKeys_.end(), key); found != orderedKeys_.end()) {
            return static_cast<std::int64_t>(found - orderedKeys_.begin());
        }
        return std::nullopt;
    }
    // Stores `value` under `key`: a present key keeps its position and its previous value is returned;
    // a new key is appended and no value is returned.
    std::optional<Value> updateValue(Value value, const Key& key) {
        if (!containsKey(key)) {
            orderedKeys_.push_back(key);
            keysToValues_.emplace(key, std::move(value));
            return std::nullopt;
        }
        auto& stored = keysToValues_.at(key);
        return std::exchange(stored, std::move(value));
    }
    // Removes `key`, closing the gap in the order; returns its value, or no value when it was absent.
    std::optional<Value> removeValue(const Key& key) {
        const auto position = indexForKey(key);
        if (!position) {
            return std::nullopt;
        }
        return removeAt(*position)->value;
    }
    // Empties the dictionary; with `keepCapacity` both containers keep their storage.
    void removeAll(bool keepCapacity = false) {
        if (keepCapacity) {
            orderedKeys_.clear();
            keysToValues_.clear();
        } else {
            std::vector<Key>().swap(orderedKeys_);
            std::unordered_map<Key, Value>().swap(keysToValues_);
        }
    }

    // Access and editing by position.

    // The pair at `position`. REQUIRES: 0 <= position < count; otherwise throws a range exception.
    Element at(std::int64_t position) const {
        requireValid(position, "read");
        const Key& key = orderedKeys_[static_cast<std::size_t>(position)];
        return Element{key, keysToValues_.at(key)};
    }
    // The pair at `position`, or no value when the position is outside 0..<count.
    std::optional<Element> elementAt(std::int64_t position) const {
        if (position < 0 || position >= count()) {
            return std::nullopt;
        }
        return at(position);
    }
    // Inserts `element` at `position`; the keys from there move one place on.
    // REQUIRES: 0 <= position <= count and the key is absent; otherwise throws and changes nothing.
    void insert(Element element, std::int64_t position) {
        if (position < 0 || position > count()) {
            throw fnd::Exception(fnd::kRangeException, "OrderedDictionary: insert at " + std::to_string(position) +
                                                           " outside 0..." + std::to_string(count()));
        }
        if (containsKey(element.key)) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "OrderedDictionary: insert of a key already present");
        }
        orderedKeys_.insert(orderedKeys_.begin() + position, element.key);
        keysToValues_.emplace(std::move(element.key), std::move(element.value));
    }
    // True when `element`'s key is absent or is the key already at `position`.
    // REQUIRES: 0 <= position < count; otherwise throws a range exception.
    bool canUpdate(const Element& element, std::int64_t position) const {
        requireValid(position, "update");
        const auto found = indexForKey(element.key);
        return !found || *found == position;
    }
    // Replaces the pair at `position` by `element` and returns the replaced pair; nothing moves.
    // REQUIRES: canUpdate(element, position); otherwise throws and changes nothing.
    Element update(Element element, std::int64_t position) {
        if (!canUpdate(element, position)) {
            throw fnd::Exception(fnd::kInvalidArgumentException,
                                 "OrderedDictionary: update with a key present at another position");
        }
        Element old = at(position);
        if (!(element.key == old.key)) {
            keysToValues_.erase(old.key);
        }
        orderedKeys_[static_cast<std::size_t>(position)] = element.key;
        keysToValues_.insert_or_assign(std::move(element.key), std::move(element.value));
        return old;
    }
    // Removes and returns the pair at `position`; no value (and no change) outside 0..<count.
    std::optional<Element> removeAt(std::int64_t position) {
        auto element = elementAt(position);
        if (element) {
            orderedKeys_.erase(orderedKeys_.begin() + position);
            keysToValues_.erase(element->key);
        }
        return element;
    }
    // The pairs at positions lower..<upper, at the same positions.
    // REQUIRES: 0 <= lower <= upper <= count; otherwise throws a range exception.
    OrderedDictionarySlice<Key, Value> slice(std::int64_t lower, std::int64_t upper) const {
        return OrderedDictionarySlice<Key, Value>(*this, lower, upper);
    }

    // Collection interface.

    std::int64_t startPosition() const { return 0; }
    std::int64_t endPosition() const { return count(); }
    std::int64_t positionAfter(std::int64_t position) const { return position + 1; }
    std::int64_t positionBefore(std::int64_t position) const { return position - 1; }
    auto positions() const { return std::views::iota(std::int64_t{0}, count()); }
    std::optional<Element> first() const { return elementAt(0); }
    std::optional<Element> last() const { return elementAt(count() - 1); }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, count()); }

    // Views, sorting and comparison.

    // The keys, and the values, in position order, as they are now.
    std::vector<Key> orderedKeys() const { return orderedKeys_; }
    std::vector<Value> orderedValues() const {
        std::vector<Value> values;
        values.reserve(orderedKeys_.size());
        for (const Key& key : orderedKeys_) {
            values.push_back(keysToValues_.at(key));
        }
        return values;
    }

    // Reorders the pairs by `precedes` (a strict weak order on two elements). Not stable.
    template <std::predicate<const Element&, const Element&> Predicate> void sort(Predicate precedes) {
        std::vector<Element> elements = sortedElements(precedes);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            orderedKeys_[i] = std::move(elements[i].key);
        }
    }
    // A new dictionary in the order of `precedes`; this one is unchanged.
    template <std::predicate<const Element&, const Element&> Predicate>
    OrderedDictionary sorted(Predicate precedes) const {
        return OrderedDictionary(sortedElements(precedes));
    }

    // The same keys in the same order, each with an equal value.
    bool operator==(const OrderedDictionary& other) const requires std::equality_comparable<Value> {
        return orderedKeys_ == other.orderedKeys_ && keysToValues_ == other.keysToValues_;
    }

private:
    template <class R> void appendAll(const R& elements) {
        for (auto&& item : elements) {
            Element element = toElement(item);
            if (containsKey(element.key)) {
                throw fnd::Exception(fnd::kInvalidArgumentException, "OrderedDictionary: repeated key in construction");
            }
            updateValue(std::move(element.value), element.key);
        }
    }

    template <class Item> static Element toElement(const Item& item) {
        if constexpr (requires { Element{item.first, item.second}; }) {
            return Element{item.first, item.second};
        } else {
            return Element(item);
        }
    }

    template <class Predicate> std::vector<Element> sortedElements(Predicate& precedes) const {
        std::vector<Element> elements(begin(), end());
        std::sort(elements.begin(), elements.end(), precedes);
        return elements;
    }

    void requireValid(std::int64_t position, const char* operation) const {
        if (position < 0 || position >= count()) {
            throw fnd::Exception(fnd::kRangeException, std::string("OrderedDictionary: ") + operation + " at " +
                                                           std::to_string(position) + " outside 0..<" +
                                                           std::to_string(count()));
        }
    }

    std::vector<Key> orderedKeys_;                // distinct keys in position order
    std::unordered_map<Key, Value> keysToValues_; // exactly the keys of orderedKeys_
};

template <HashableElement Key, std::copyable Value> class OrderedDictionarySlice {
public:
    using Element = OrderedDictionaryElement<Key, Value>;
    using value_type = Element;
    using iterator = OrderedDictionaryIterator<Key, Value>;
    using const_iterator = iterator;

    // The pairs of `base` at positions lower..<upper. The slice holds its own copy of the dictionary.
    // REQUIRES: 0 <= lower <= upper <= base.count(); otherwise throws a range exception.
    OrderedDictionarySlice(OrderedDictionary<Key, Value> base, std::int64_t lower, std::int64_t upper)
        : OrderedDictionarySlice(std::make_shared<const OrderedDictionary<Key, Value>>(std::move(base)), lower, upper) {
    }

    std::int64_t startPosition() const { return lower_; }
    std::int64_t endPosition() const { return upper_; }
    std::int64_t positionAfter(std::int64_t position) const { return base_->positionAfter(position); }
    std::int64_t positionBefore(std::int64_t position) const { return base_->positionBefore(position); }
    auto positions() const { return std::views::iota(lower_, upper_); }
    std::int64_t count() const { return upper_ - lower_; }
    bool isEmpty() const { return lower_ == upper_; }

    // The dictionary's pair at `position`.
    // REQUIRES: startPosition() <= position < endPosition(); otherwise throws a range exception.
    Element at(std::int64_t position) const {
        if (position < lower_ || position >= upper_) {
            throw fnd::Exception(fnd::kRangeException, "OrderedDictionarySlice: read at " + std::to_string(position) +
                                                           " outside " + bounds());
        }
        return base_->at(position);
    }
    std::optional<Element> first() const { return isEmpty() ? std::nullopt : std::optional<Element>(at(lower_)); }
    std::optional<Element> last() const { return isEmpty() ? std::nullopt : std::optional<Element>(at(upper_ - 1)); }
    iterator begin() const { return iterator(base_.get(), lower_); }
    iterator end() const { return iterator(base_.get(), upper_); }

    // The pairs at lower..<upper of this slice, at the same positions.
    // REQUIRES: startPosition() <= lower <= upper <= endPosition(); otherwise throws a range exception.
    OrderedDictionarySlice slice(std::int64_t lower, std::int64_t upper) const {
        if (lower < lower_ || upper > upper_) {
            throw fnd::Exception(fnd::kRangeException, "OrderedDictionarySlice: slice " + std::to_string(lower) +
                                                           "..<" + std::to_string(upper) + " outside " + bounds());
        }
        return OrderedDictionarySlice(base_, lower, upper);
    }

private:
    OrderedDictionarySlice(std::shared_ptr<const OrderedDictionary<Key, Value>> base, std::int64_t lower,
                           std::int64_t upper)
        : base_(std::move(base)), lower_(lower), upper_(upper) {
        if (lower < 0 || lower > upper || upper > base_->count()) {
            throw fnd::Exception(fnd::kRangeException, "OrderedDictionarySlice: range " + std::to_string(lower) +
                                                           "..<" + std::to_string(upper) + " outside 0..." +
                                                           std::to_string(base_->count()));
        }
    }

    std::string bounds() const { return std::to_string(lower_) + "..<" + std::to_string(upper_); }

    // The base is never changed, so slices of one slice can share it.
    std::shared_ptr<const OrderedDictionary<Key, Value>> base_;
    std::int64_t lower_;
    std::int64_t upper_;
};

} // namespace MorvCore
