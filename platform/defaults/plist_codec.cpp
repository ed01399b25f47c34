/*
 * Converts between a domain's dictionary and property-list bytes through libplist's node tree.
 * Decoding checks the nesting in the raw bytes first, because libplist's readers recurse, then
 * parses and copies the nodes into DefaultsValue objects. Encoding runs the other way, with
 * NodeMaker building the tree that is printed as XML. The domain functions handle XML only, while
 * plistDecodeDictionaryAnyForm also takes the binary form. A value that cannot be represented
 * makes the whole conversion fail instead of being dropped, except for UID nodes, which decoding
 * skips.
 */
#include "platform/defaults/plist_codec.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace mw {

namespace {

// Frees a whole tree, so a unique_ptr may hold only a root or a node not yet attached to a parent.
struct PlistFree {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CFree {
    void operator()(char *p) const { std::free(p); }
};
using CText = std::unique_ptr<char, CFree>;

bool fromNode(plist_t node, int depth, DefaultsValue &out);

// Fills out from a dictionary node whose own depth is given; its items sit one level deeper. On
// false, out may already hold some of the items.
bool dictionaryFromNode(plist_t node, int depth, DefaultsDictionary &out) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it) return false;
    // The iterator is a plain heap block that the caller has to free on each way out.
    std::unique_ptr<void, void (*)(void *)> iter(it, std::free);
    for (;;) {
        char *rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &rawKey, &item);
        // libplist hands over a copy of the key, so it is owned at once, before the checks that
        // may leave the loop.
        CText key(rawKey);
        // A null item marks the end of the dictionary.
        if (!item) break;
        if (!key) continue;
        if (plist_get_node_type(item) == PLIST_UID) continue;
        DefaultsValue value;
        if (!fromNode(item, depth + 1, value)) return false;
        out.insert_or_assign(std::string(key.get()), std::move(value));
    }
    return true;
}

// Recurses together with dictionaryFromNode. Containers test the depth before they descend, and a
// false from any level ends the whole decode.
bool fromNode(plist_t node, int depth, DefaultsValue &out) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out.value = b != 0;
        return true;
    }
    case PLIST_UINT: {
        // The format keeps integers as 64-bit two's complement; negative ones come back wrapped.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // The cast restores the sign: 2^64 - 1 becomes -1.
        out.value = static_cast<std::int64_t>(u);
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        out.value = d;
        return true;
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        const char *p = plist_get_string_ptr(node, &len);
        // The pointer belongs to the node, so the text is copied before the tree is freed.
        out.value = std::string(p ? p : "", p ? len : 0);
        return true;
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char *p = plist_get_data_ptr(node, &len);
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(p);
        out.value = p ? DefaultsData(bytes, bytes + len) : DefaultsData{};
        return true;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Both parts are added, so sec -1 with usec 750000 gives -0.25.
        out.value = DefaultsDate{static_cast<double>(sec) + usec / 1e6};
        return true;
    }
    case PLIST_ARRAY: {
        if (depth > kPlistMaxDepth) return false;
        DefaultsArray items;
        uint32_t n = plist_array_get_size(node);
        items.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item || plist_get_node_type(item) == PLIST_UID) continue;
            // The slot is created first and filled in place, which saves moving a nested value.
            items.emplace_back();
            if (!fromNode(item, depth + 1, items.back())) return false;
        }
        out.value = std::move(items);
        return true;
    }
    case PLIST_DICT: {
        if (depth > kPlistMaxDepth) return false;
        DefaultsDictionary dict;
        if (!dictionaryFromNode(node, depth, dict)) return false;
        out.value = std::move(dict);
        return true;
    }
    default:
        return false;
    }
}

// Visitor that turns each alternative of DefaultsValue::Storage into a libplist node; null means
// it cannot be stored. The root has depth 0, as in the decoder, so the same nesting limit holds in
// both directions.
struct NodeMaker {
    int depth = 0;
    PlistPtr operator()(bool b) const { return PlistPtr(plist_new_bool(b ? 1 : 0)); }
    PlistPtr operator()(std::int64_t i) const {
        // Negative numbers are stored by their two's complement bits, which fromNode casts back.
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(i)));
    }
    PlistPtr operator()(double d) const { return PlistPtr(plist_new_real(d)); }
    PlistPtr operator()(const std::string &s) const {
        // plist_new_string takes a C string and would cut the text at the NUL. The null result
        // travels up to DefaultsStore::update, which returns -EINVAL and leaves the file as it
        // was.
        if (s.find('\0') != std::string::npos) return nullptr;
        return PlistPtr(plist_new_string(s.c_str()));
    }
    PlistPtr operator()(const DefaultsData &d) const {
        return PlistPtr(plist_new_data(reinterpret_cast<const char *>(d.data()), d.size()));
    }
    PlistPtr operator()(const DefaultsDate &d) const {
        if (!std::isfinite(d.sinceReference)) return nullptr;
        // floor keeps the fraction from going negative: -0.25 splits into sec -1 and usec 750000.
        // The range test must precede the cast to int32_t, which is undefined for values that do
        // not fit.
        double sec = std::floor(d.sinceReference);
        if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max())
            return nullptr;
        auto usec = static_cast<int32_t>(std::llround((d.sinceReference - sec) * 1e6));
        // Rounding can reach a full second: 4.9999999 gives sec 4 and usec 1000000, carried over
        // to sec 5 and usec 0.
        if (usec >= 1000000) {
            if (sec >= std::numeric_limits<int32_t>::max()) return nullptr;
            sec += 1;
            usec -= 1000000;
        }
        return PlistPtr(plist_new_date(static_cast<int32_t>(sec), usec));
    }
    PlistPtr operator()(const DefaultsArray &a) const {
        if (depth > kPlistMaxDepth) return nullptr;
        PlistPtr out(plist_new_array());
        for (const auto &item : a) {
            PlistPtr node = std::visit(NodeMaker{depth + 1}, item.value);
            if (!node) return nullptr;
            // The parent takes ownership of the node, hence release; keeping it in the PlistPtr
            // would free it twice.
            plist_array_append_item(out.get(), node.release());
        }
        return out;
    }
    PlistPtr operator()(const DefaultsDictionary &d) const {
        if (depth > kPlistMaxDepth) return nullptr;
        PlistPtr out(plist_new_dict());
        for (const auto &[key, item] : d) {
            // Keys are passed as C strings too, so a NUL would shorten one and could make two keys
            // collide.
            if (key.find('\0') != std::string::npos) return nullptr;
            PlistPtr node = std::visit(NodeMaker{depth + 1}, item.value);
            if (!node) return nullptr;
            plist_dict_set_item(out.get(), key.c_str(), node.release());
        }
        return out;
    }
};

// word must be in lower case, and at must not exceed text.size(), or the subtraction below would
// wrap.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The XML reader descends recursively, so a file nesting arrays or dictionaries deeply enough
// would overflow the stack. Counts container tags before the reader sees them; anything that
// merely looks like one counts too, which can only make the check stricter.
bool nestingWithinLimit(std::string_view xml) {
    int depth = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        bool closing = at + 1 < xml.size() && xml[at + 1] == '/';
        // Skips "<" or "</". The slash test has already shown that the second character exists, so
        // name stays within the text.
        std::size_t name = at + (closing ? 2 : 1);
        if (!startsWithNoCase(xml, name, "array") && !startsWithNoCase(xml, name, "dict")) continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        std::size_t end = xml.find('>', name);
        // An empty element such as <array/> opens and closes at once, so it adds no level.
        if (end != std::string_view::npos && xml[end - 1] == '/') continue;
        // The root counts as 1 here but has depth 0 in fromNode, hence the + 1.
        if (++depth > kPlistMaxDepth + 1) return false;
    }
    return true;
}

std::uint64_t readBigEndian(const unsigned char *p, unsigned size) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The binary reader descends recursively as well. Walks the object graph from the top object
// with a stack of our own and refuses containers nested too deeply, references out of range and
// graphs that take too many steps (shared objects visited again count each time).
bool binaryNestingWithinLimit(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    // The smallest input has an 8-byte header and a 32-byte trailer. Other binary versions are
    // refused here as well.
    if (n < 8 + 32 || !bytes.starts_with("bplist00")) return false;
    const unsigned char *trailer = p + n - 32;
    const unsigned offSize = trailer[6], refSize = trailer[7];
    const std::uint64_t objects = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t table = readBigEndian(trailer + 24, 8);
    const std::size_t end = n - 32;
    if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8) return false;
    // Dividing the space left for the table, instead of multiplying objects by offSize, keeps a
    // huge object count from overflowing the test.
    if (objects == 0 || top >= objects || table < 8 || table >= end ||
        objects > (end - table) / offSize)
        return false;
    struct Item {
        std::uint64_t ref;
        int depth;
    };
    std::vector<Item> todo{{top, 0}};
    std::size_t steps = 0;
    while (!todo.empty()) {
        Item item = todo.back();
        todo.pop_back();
        if (++steps > (1u << 20) || item.ref >= objects) return false;
        std::uint64_t off = readBigEndian(p + table + item.ref * offSize, offSize);
        // Objects lie between the header and the offset table.
        if (off < 8 || off >= table) return false;
        const unsigned kind = p[off] >> 4;
        // Only arrays, sets and dictionaries hold references; other kinds are leaves and end this
        // branch.
        if (kind != 0xA && kind != 0xC && kind != 0xD) continue;
        // This also ends cycles, since an object that contains itself comes back one level deeper
        // each time.
        if (item.depth > kPlistMaxDepth) return false;
        std::uint64_t count = p[off] & 0xF;
        std::uint64_t at = off + 1;
        // A low nibble of 15 says that the count follows as an integer object. The bytes DF 10 14
        // have a one-byte integer, so count becomes 20 and the references start at off + 3.
        if (count == 0xF) {
            if (at >= table || (p[at] >> 4) != 1) return false;
            unsigned size = 1u << (p[at] & 0xF);
            if (size > 8 || at + 1 + size > table) return false;
            count = readBigEndian(p + at + 1, size);
            at += 1 + size;
        }
        // Bounding count by the file size keeps the doubling for dictionaries from overflowing.
        if (count > end) return false;
        // A dictionary stores all its key references first, then as many value references.
        std::uint64_t refs = kind == 0xD ? count * 2 : count;
        // Ensures that every reference read in the loop lies before the trailer.
        if (at > end || refs > (end - at) / refSize) return false;
        for (std::uint64_t i = 0; i < refs; ++i) {
            std::uint64_t ref = readBigEndian(p + at + i * refSize, refSize);
            // libplist takes a dictionary's keys for text without looking (it asserts), and a
            // UTF-16 key that does not convert leaves a hole; keys are plain ASCII here.
            if (kind == 0xD && i < count) {
                if (ref >= objects) return false;
                std::uint64_t keyAt = readBigEndian(p + table + ref * offSize, offSize);
                if (keyAt < 8 || keyAt >= table) return false;
                unsigned keyKind = p[keyAt] >> 4;
                // 0x5 marks an ASCII string, the one key type let through.
                if (keyKind != 0x5) return false;
            }
            todo.push_back({ref, item.depth + 1});
        }
    }
    return true;
}

} // namespace

std::optional<DefaultsDictionary> plistDecodeDomain(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    // Only the XML form is read: the binary reader has no bound on its recursion either, and
    // every file of these folders is written by this store.
    if (bytes.starts_with("bplist")) return std::nullopt;
    if (!nestingWithinLimit(bytes)) return std::nullopt;
    plist_t raw = nullptr;
    // The size test at the top makes the cast to uint32_t lossless. A failed parse leaves raw
    // null, which the root test catches.
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    DefaultsDictionary out;
    if (!dictionaryFromNode(root.get(), 0, out)) return std::nullopt;
    return out;
}

// Input without the "bplist" prefix takes the XML path with its own nesting check. Binary input
// has its object graph walked before libplist parses it.
std::optional<DefaultsDictionary> plistDecodeDictionaryAnyForm(std::string_view bytes) {
    if (!bytes.starts_with("bplist")) return plistDecodeDomain(bytes);
    if (bytes.size() > std::numeric_limits<uint32_t>::max() || !binaryNestingWithinLimit(bytes))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    DefaultsDictionary out;
    if (!dictionaryFromNode(root.get(), 0, out)) return std::nullopt;
    return out;
}

// Gives none when a value or key at any level cannot be stored, so no partial domain is ever
// returned.
std::optional<std::string> plistEncodeDomain(const DefaultsDictionary &domain) {
    PlistPtr root = NodeMaker{}(domain);
    if (!root) return std::nullopt;
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.get(), &xml, &len);
    if (!xml) return std::nullopt;
    // Copied by length, because the buffer belongs to libplist and is released on the next line.
    std::string out(xml, len);
    plist_to_xml_free(xml);
    return out;
}

} // namespace mw
