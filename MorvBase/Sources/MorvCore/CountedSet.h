// CountedSet: a multiset that records how many times each distinct element was added. It is a value:
// copies are independent. It compares, hashes (std::hash is specialised, so it can key hashed
// containers) and prints, and iterates over its distinct elements in no particular order.
// Header only. Any thread, one thread at a time per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <unordered_map>
#include <utility>

#include "MorvCore/CollectionSupport.h"

namespace MorvCore {

template <HashableElement T> class CountedSet {
    using Counts = std::unordered_map<T, std::int64_t>;

public:
    // Iterates the distinct elements, each once whatever its count.
    class const_iterator {
    public:
        using value_type = T;
        using reference = const T&;
        using pointer = const T*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        const T& operator*() const { return entry_->first; }
        const T* operator->() const { return &entry_->first; }
        const_iterator& operator++() {
            ++entry_;
            return *this;
        }
        const_iterator operator++(int) {
            auto previous = *this;
            ++entry_;
            return previous;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        friend class CountedSet;
        explicit const_iterator(typename Counts::const_iterator entry) : entry_(entry) {}
        typename Counts::const_iterator entry_;
    };
    using iterator = const_iterator;
    using value_type = T;

    CountedSet() = default;
    // Every listed occurrence counts: {a, b, a} holds a twice and b once.
    CountedSet(std::initializer_list<T> elements) { addContents(elements); }

    void add(T element) { ++counts_[std::move(element)]; }

    template <SequenceOf<T> S> void addContents(const S& elements) {
        for (auto&& element : elements) {
            add(T(element));
        }
    }

    // Takes away one occurrence; the element goes when its count reaches 0. Returns `element` when the
    // set held it, no value (and no change) otherwise.
    std::optional<T> remove(T element) {
        auto held = counts_.find(element);
        if (held == counts_.end()) {
            return std::nullopt;
        }
        if (--held->second < 1) {
            counts_.erase(held);
        }
        return element;
    }

    template <SequenceOf<T> S> void removeContents(const S& elements) {
        for (auto&& element : elements) {
            remove(T(element));
        }
    }

    // How many times `element` is held, or no value when it is not held (never 0).
    std::optional<std::int64_t> countOf(const T& element) const {
        if (auto held = counts_.find(element); held != counts_.end()) {
            return held->second;
        }
        return std::nullopt;
    }
    std::optional<std::int64_t> operator[](const T& element) const { return countOf(element); }

    const_iterator begin() const { return const_iterator(counts_.begin()); }
    const_iterator end() const { return const_iterator(counts_.end()); }

    // The same distinct elements with the same counts.
    bool operator==(const CountedSet&) const = default;

    // XOR over the entries of (element hash + count). The sum wraps in unsigned arithmetic, so any hash
    // and count combine without overflow, and XOR makes the result independent of the traversal order.
    std::size_t hashValue() const {
        std::size_t hash = 0;
        for (const auto& [element, count] : counts_) {
            hash ^= std::hash<T>{}(element) + static_cast<std::size_t>(count);
        }
        return hash;
    }

    // "<CountedSet>:\n" then one line "\t- <element> : <count>x\n" per distinct element.
    std::string description() const {
        std::string text = "<CountedSet>:\n";
        for (const auto& [element, count] : counts_) {
            text += "\t- " + elementText(element) + " : " + std::to_string(count) + "x\n";
        }
        return text;
    }

private:
    Counts counts_; // every stored count is at least 1
};

} // namespace MorvCore

template <MorvCore::HashableElement T> struct std::hash<MorvCore::CountedSet<T>> {
    std::size_t operator()(const MorvCore::CountedSet<T>& set) const { return set.hashValue(); }
};
