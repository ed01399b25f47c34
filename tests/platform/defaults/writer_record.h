// The record that the writer process and the tests agree on: a counter and a blob whose size
// and bytes follow from it, so a reader can tell a whole record from a mixture of two.
#pragma once

#include "platform/defaults/defaults_store.h"

#include <cstdint>
#include <string>

namespace mw::test {

inline DefaultsData blobFor(std::int64_t n) {
    DefaultsData blob(1000 + static_cast<std::size_t>((n * 7919) % 20000));
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>((n * 31 + static_cast<std::int64_t>(i)) & 0xff);
    return blob;
}

inline int writeRecord(DefaultsStore &store, const std::string &domain, std::int64_t n) {
    return store.update(domain, [n](DefaultsDictionary &values) {
        values["counter"] = DefaultsValue(n);
        values["blob"] = DefaultsValue(blobFor(n));
        return true;
    });
}

// The counter of a whole record, -1 when the domain holds none, -2 when it is inconsistent.
inline std::int64_t recordCounter(const DefaultsDictionary &values) {
    auto c = values.find("counter");
    auto b = values.find("blob");
    if (c == values.end() && b == values.end()) return -1;
    if (c == values.end() || b == values.end()) return -2;
    const auto *n = std::get_if<std::int64_t>(&c->second.value);
    const auto *blob = b->second.asData();
    if (!n || !blob || *blob != blobFor(*n)) return -2;
    return *n;
}

} // namespace mw::test
