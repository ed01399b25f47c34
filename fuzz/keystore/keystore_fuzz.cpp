// The key store reader on any bytes: it must never read out of bounds, and whatever it accepts
// must format back to exactly the same text.
#include "receiver/link/key_store.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mw_pair_store store;
    if (mw_pair_store_parse(data, size, &store) != MW_PAIR_STORE_OK) return 0;
    char text[MW_PAIR_STORE_MAX_TEXT];
    int n = mw_pair_store_format(&store, text, sizeof text);
    if (n < 0 || (size_t)n != size || memcmp(text, data, size) != 0) abort();
    return 0;
}
