// Fuzz target of reading a property list in the XML or the binary form. Besides memory safety:
// the input is also tried as the body of a binary list ("bplist00" put in front), so the
// nesting walk sees arbitrary trailers and offset tables.
#include "platform/defaults/plist_codec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    (void)mw::plistDecodeDictionaryAnyForm(bytes);
    std::string binary = "bplist00";
    binary.append(bytes);
    (void)mw::plistDecodeDictionaryAnyForm(binary);
    return 0;
}
