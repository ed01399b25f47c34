// Enumerations kept as text (defaults values, route texts, log lines): each one lists its cases
// with their raw values once, in their declared order, and these read and write them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvex {

template <class E> struct RawName {
    E value;
    std::string_view raw;
};

// Specialised next to each enumeration with `static constexpr RawName<E> table[]`.
template <class E> struct RawNames;

template <class E> constexpr std::string_view rawValue(E value) {
    for (const auto &entry : RawNames<E>::table)
        if (entry.value == value) return entry.raw;
    return {};
}

// Exactly a raw value (case-sensitive, nothing trimmed), else none.
template <class E> constexpr std::optional<E> fromRaw(std::string_view text) {
    for (const auto &entry : RawNames<E>::table)
        if (entry.raw == text) return entry.value;
    return std::nullopt;
}

template <class E> constexpr auto allCases() {
    constexpr std::size_t n = std::size(RawNames<E>::table);
    std::array<E, n> out{};
    for (std::size_t i = 0; i < n; ++i)
        out[i] = RawNames<E>::table[i].value;
    return out;
}

} // namespace corvex
