// The key store reader on any bytes: it must never read out of bounds, and whatever it accepts
// must format back to exactly the same text. A fuzzed body rarely carries a right check line, so
// the body (the input up to its last "check " line) is read a second time with the check line
// recomputed over it: the grammar past the checksum is reached too.
#include "receiver/link/key_store.h"
#include "receiver/link/sha256.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void read_back(const uint8_t *data, size_t size) {
    mw_pair_store store;
    if (mw_pair_store_parse(data, size, &store) != MW_PAIR_STORE_OK) return;
    char text[MW_PAIR_STORE_MAX_TEXT];
    int n = mw_pair_store_format(&store, text, sizeof text);
    if (n < 0 || (size_t)n != size || memcmp(text, data, size) != 0) abort();
    mw_pair_store_wipe(&store);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    read_back(data, size);
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t body = in.size();
    if (in.substr(0, 6) == "check ")
        body = 0;
    else if (size_t at = in.rfind("\ncheck "); at != std::string_view::npos)
        body = at + 1;
    std::string text(in.substr(0, body));
    uint8_t digest[MW_SHA256_BYTES];
    mw_sha256(text.data(), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    text += "check ";
    for (uint8_t b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    text += '\n';
    read_back(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return 0;
}
