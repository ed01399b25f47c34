#include "platform/gpu/gpu.h"

#include <sodium.h>

#include <cstdio>
#include <string>

#include "platform/sysinfo/sysinfo.h"

namespace {

std::string brand() {
    char buf[256] = "";
    if (mw_sysctl_text("machdep.cpu.brand_string", buf, sizeof buf) != 0 || !buf[0])
        return "processor";
    return buf;
}

} // namespace

std::string mw_gpu_device_name(const mw_gpu_device *device) {
    if (!device) return "";
    return mw_gpu_default_device_name();
}

std::string mw_gpu_default_device_name() {
    return "CPU " + brand();
}

uint64_t mw_gpu_device_registry_id(const mw_gpu_device *device) {
    if (!device) return 0;
    // Stable for one machine and thread count, different across machines: the first eight
    // bytes of a hash of the processor's brand and the threads the device runs on.
    const std::string key = brand() + "/" + std::to_string(mw_gpu_device_threads(device));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(key.data()), key.size());
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i)
        id = (id << 8) | digest[i];
    return id;
}
