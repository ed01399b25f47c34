// Fuzz target of the show-on-iMac request reader and answer writer. The input is the request,
// held in a heap block of exactly its length, so a read past the length is caught.
//
// Checked besides memory safety:
// - the show text is terminated within its 32 bytes and the show code agrees with it;
// - v stays within -1 … 1000000;
// - a request read is answered within the largest answer, its length field saying its size,
//   with no raw control byte in the JSON.
#include "receiver/input/show_on_imac_codec.h"

#include <cstring>
#include <memory>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto block = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size) memcpy(block.get(), data, size);
    mw_show_on_imac_req req;
    if (mw_show_on_imac_request(block.get(), size, &req) != 0) return 0;
    require(memchr(req.show, 0, sizeof req.show) != nullptr);
    require(req.v >= -1 && req.v <= 1000000);
    const int code = strcmp(req.show, "fileSharing") == 0 ? MW_SHOW_FILE_SHARING
                     : strcmp(req.show, "camera") == 0    ? MW_SHOW_CAMERA
                                                          : MW_SHOW_NONE;
    require(req.code == code);
    const char *reason = mw_show_on_imac_parse_error(&req);
    uint8_t out[MW_SHOW_ON_IMAC_ANSWER_MAX];
    mw_show_on_imac_answer a{req.seq, req.show, reason == nullptr, reason ? reason : ""};
    int n = mw_show_on_imac_frame_reply(&a, out, sizeof out);
    require(n > 5);
    const uint32_t len =
        uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
    require(len == uint32_t(n - 4));
    for (int i = 5; i < n; i++)
        require(out[i] >= 0x20 && out[i] != 0x7F);
    return 0;
}
