// Fuzz target of the trackpad-follows request reader and answer writer. The input is the
// request, held in a heap block of exactly its length, so a read past the length is caught.
//
// Checked besides memory safety:
// - the texts are terminated within their buffers and v stays within 0 … 1000000;
// - the answer written from a read request (its texts as op, address and device name) either
//   fits with its length field saying its size, or is not written; no raw control byte in it.
#include "receiver/devices/tf_codec.h"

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
    mw_tf_request req;
    if (mw_tf_request_read(block.get(), size, &req) != 0) return 0;
    require(memchr(req.op, 0, sizeof req.op) && memchr(req.address, 0, sizeof req.address) &&
            memchr(req.method, 0, sizeof req.method));
    require(req.v >= 0 && req.v <= 1000000);
    mw_bt_device dev{};
    memcpy(dev.address, req.address, sizeof dev.address);
    memcpy(dev.name, req.op, sizeof req.op);
    memcpy(dev.model, req.method, sizeof req.method);
    dev.kind = req.code;
    mw_tf_answer a{req.seq, req.op, req.code != 0, req.address, true, req.v, &dev, 1};
    auto buf = std::make_unique<uint8_t[]>(MW_TF_ANSWER_MAX);
    int n = mw_tf_answer_frame(&a, buf.get());
    if (n < 0) return 0;
    require(n > 5 && n <= MW_TF_ANSWER_MAX - 1);
    uint32_t field = static_cast<uint32_t>(buf[0]) << 24 | buf[1] << 16 | buf[2] << 8 | buf[3];
    require(field == static_cast<uint32_t>(n - 4));
    for (int i = 5; i < n; i++)
        require(buf[i] >= 0x20);
    return 0;
}
