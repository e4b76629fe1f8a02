// Shared plumbing of the collection types: the reporter that receives messages about misuse the
// collections refuse without throwing, and the printable text of an element used by their descriptions.
// Header only. The reporter is process-wide; replace it only while no collection is in use on another
// thread (tests install a capturing reporter and restore the previous one when done).
#pragma once

#include <charconv>
#include <concepts>
#include <functional>
#include <iostream>
#include <ranges>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace MorvCore {

// Element types of the hashed collections: copyable, comparable for equality and hashable through
// std::hash, with equal elements hashing equally.
template <class T>
concept HashableElement = std::copyable<T> && std::equality_comparable<T> && requires(const T& value) {
    { std::hash<T>{}(value) } -> std::convertible_to<std::size_t>;
};

// A sequence whose elements convert to T.
template <class S, class T>
concept SequenceOf =
    std::ranges::input_range<const S> && std::convertible_to<std::ranges::range_reference_t<const S>, T>;

// Receives the text of a refused call. The default writes the text and a line feed to stderr.
using CollectionMisuseReporter = std::function<void(const std::string& message)>;

namespace detail {
inline CollectionMisuseReporter& collectionMisuseReporterSlot() {
    static CollectionMisuseReporter reporter = [](const std::string& message) { std::cerr << message << '\n'; };
    return reporter;
}
} // namespace detail

// Installs `reporter` and returns the one it replaces. An empty reporter silences the messages.
inline CollectionMisuseReporter setCollectionMisuseReporter(CollectionMisuseReporter reporter) {
    return std::exchange(detail::collectionMisuseReporterSlot(), std::move(reporter));
}

// Hands `message` to the installed reporter.
inline void reportCollectionMisuse(const std::string& message) {
    if (const auto& reporter = detail::collectionMisuseReporterSlot()) {
        reporter(message);
    }
}

// Element types may describe themselves with a `description()` member returning text.
template <class T>
concept SelfDescribing = requires(const T& value) {
    { value.description() } -> std::convertible_to<std::string>;
};

// The printable text of an element: its own description when it has one; otherwise booleans print as
// true/false, floating-point numbers in their shortest round-trip form, and anything else through
// operator<<.
template <class T> std::string elementText(const T& value) {
    if constexpr (SelfDescribing<T>) {
        return std::string(value.description());
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    } else {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    }
}

} // namespace MorvCore
