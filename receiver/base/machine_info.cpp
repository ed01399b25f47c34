/*
 * Describes the machine from two sources: sysctl values read directly, and a table of probe
 * callbacks installed at run time. mw_sysinfo_collect merges both into one mw_sysinfo, which the
 * summary and JSON writers then only format, so a record has to be collected before it is written
 * out. The probe table is the one piece of shared state. It sits behind a mutex and is copied out
 * before a callback is called, and as long as no table is installed the probe-based answers are
 * the unknown or "no" values.
 */
#include "receiver/base/machine_info.h"

#include "platform/sysinfo/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

// Divisor for the summary's sizes: 17,179,869,184 bytes / 1,073,741,824 = 16, printed as "16 GB".
constexpr double kGiB = 1073741824.0;

// The table and its ctx change together under the lock, so a reader cannot pair one table with
// another's ctx.
struct Probes {
    std::mutex lock;
    mw_machine_probes ops{};
    void *ctx = nullptr;
};

// Built on first use, which keeps it usable from other static initialisers too.
Probes &probes() {
    static Probes p;
    return p;
}

// Returns a copy so that the callbacks run without the lock held, and a slow probe does not block
// an install. A call already under way may therefore still use the former ctx after a replacement,
// so that ctx has to outlive it.
mw_machine_probes current(void **ctx) {
    Probes &p = probes();
    std::lock_guard<std::mutex> g(p.lock);
    *ctx = p.ctx;
    return p.ops;
}

int number_or(const char *name, int unknown) {
    int64_t v = 0;
    if (mw_sysctl_number(name, &v) != 0) return unknown;
    return static_cast<int>(v);
}

// "" when empty.
const char *or_q(const char *s, const char *unknown) {
    return s[0] ? s : unknown;
}

const char *yes_no(int v, const char *unknown) {
    return v == 1 ? "yes" : v == 0 ? "no" : unknown;
}

// JSON string: quote and backslash escaped, bytes below 0x20 as \u00XX, the rest as it is.
void put_json_string(std::string &out, const char *s) {
    out.push_back('"');
    // Read as unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and fall into
    // the control-byte branch.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(s); *c; ++c) {
        if (*c == '"' || *c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(*c));
        } else if (*c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", *c);
            out += esc;
        } else {
            out.push_back(static_cast<char>(*c));
        }
    }
    out.push_back('"');
}

int emit(const std::string &text, char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    // The + 1 is the terminating zero: a text of 10 bytes needs a size of at least 11.
    if (text.size() + 1 > size) {
        buf[0] = '\0';
        return -1;
    }
    memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Tries the needle at each position of hay. strncasecmp stops at hay's terminating zero, so a
// needle longer than the rest does not read past it.
bool contains_nocase(const char *hay, const char *needle) {
    size_t n = strlen(needle);
    for (const char *h = hay; *h; ++h) {
        if (strncasecmp(h, needle, n) == 0) return true;
    }
    return false;
}

} // namespace

void mw_machine_probes_use(const mw_machine_probes *ops, void *ctx) {
    Probes &p = probes();
    std::lock_guard<std::mutex> g(p.lock);
    p.ops = ops ? *ops : mw_machine_probes{};
    p.ctx = ops ? ctx : nullptr;
}

int mw_gpu_facts(char *name, size_t name_size, uint64_t *mem_bytes, int *unified) {
    // The unknown values are written first, so both failure returns below leave them in place.
    // Each output pointer may be null.
    if (name && name_size) name[0] = '\0';
    if (mem_bytes) *mem_bytes = 0;
    if (unified) *unified = -1;
    void *ctx = nullptr;
    mw_machine_probes ops = current(&ctx);
    if (!ops.gpu) return -1;
    // The probe fills locals, so one that fails halfway leaves nothing of its work in the caller's
    // variables.
    char n[256] = {};
    uint64_t mem = 0;
    int uni = -1;
    if (ops.gpu(ctx, n, sizeof n, &mem, &uni) != 0) return -1;
    if (name && name_size) snprintf(name, name_size, "%s", n);
    if (mem_bytes) *mem_bytes = mem;
    if (unified) *unified = uni;
    return 0;
}

void mw_sysinfo_collect(mw_sysinfo *info) {
    if (!info) return;
    *info = mw_sysinfo{};
    mw_sysctl_text("hw.model", info->model, sizeof info->model);
    mw_sysctl_text("kern.osproductversion", info->os_version, sizeof info->os_version);
    mw_sysctl_text("machdep.cpu.brand_string", info->cpu, sizeof info->cpu);
    info->cores_physical = number_or("hw.physicalcpu", -1);
    info->cores_logical = number_or("hw.logicalcpu", -1);
    int64_t mem = 0;
    // A negative value cast to unsigned would become a huge size, so mem_bytes then stays 0.
    if (mw_sysctl_number("hw.memsize", &mem) == 0 && mem > 0)
        info->mem_bytes = static_cast<uint64_t>(mem);

    char features[1024];
    // A non-empty feature list selects the Intel way of asking, by searching the lists for names.
    // Without one, AES comes from the ARM key and AVX2 does not apply.
    if (mw_sysctl_text("machdep.cpu.features", features, sizeof features) == 0 && features[0]) {
        info->aes = strstr(features, "AES") ? 1 : 0;
        char leaf7[1024];
        if (mw_sysctl_text("machdep.cpu.leaf7_features", leaf7, sizeof leaf7) == 0 && leaf7[0])
            info->avx2 = strstr(leaf7, "AVX2") ? 1 : 0;
        else
            info->avx2 = -1;
    } else {
        int64_t aes = 0;
        // A failed read gives -1, a positive value 1, anything else 0.
        info->aes = mw_sysctl_number("hw.optional.arm.FEAT_AES", &aes) != 0 ? -1 : aes > 0 ? 1 : 0;
        info->avx2 = -1;
    }

    // The result can be ignored: on failure the call has already set the GPU fields to their
    // unknown values.
    mw_gpu_facts(info->gpu_name, sizeof info->gpu_name, &info->gpu_mem_bytes, &info->gpu_unified);

    void *ctx = nullptr;
    mw_machine_probes ops = current(&ctx);
    // The whole && expression is the condition, so a missing probe gives 0 here and not -1.
    info->hevc_hw = ops.hw_decode && ops.hw_decode(ctx, "hvc1") == 1 ? 1 : 0;
    info->h264_hw = ops.hw_decode && ops.hw_decode(ctx, "avc1") == 1 ? 1 : 0;
}

int mw_sysinfo_summary(const mw_sysinfo *info, char *buf, size_t size) {
    if (!info || !buf || size == 0) return -1;
    const char *kind = info->gpu_unified == 1   ? ", unified"
                       : info->gpu_unified == 0 ? ", discrete"
                                                : "";
    int n = snprintf(buf, size,
                     "%s, macOS %s, %s, %d cores (%d threads), AES %s, AVX2 %s, %.0f GB, GPU %s "
                     "(%.1f GB%s), hardware decode HEVC %s / H.264 %s",
                     or_q(info->model, "?"), or_q(info->os_version, "?"), or_q(info->cpu, "?"),
                     info->cores_physical, info->cores_logical, yes_no(info->aes, "?"),
                     yes_no(info->avx2, "n/a"), static_cast<double>(info->mem_bytes) / kGiB,
                     or_q(info->gpu_name, "?"), static_cast<double>(info->gpu_mem_bytes) / kGiB,
                     kind, info->hevc_hw == 1 ? "yes" : "no", info->h264_hw == 1 ? "yes" : "no");
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return n;
}

// Unknown numbers are written as they stand (-1 or 0), so the object has the same members every
// time. buf and size are checked in emit.
int mw_sysinfo_json(const mw_sysinfo *info, char *buf, size_t size) {
    if (!info) return -1;
    std::string out = "{\"model\":";
    put_json_string(out, info->model);
    out += ",\"os\":";
    put_json_string(out, info->os_version);
    out += ",\"cpu\":";
    put_json_string(out, info->cpu);
    char nums[256];
    // Four ints of at most 11 characters and a 20-digit size stay well below 256 with their
    // labels, so the result needs no check. The texts can grow when escaped and go straight into
    // the string.
    snprintf(nums, sizeof nums,
             ",\"coresPhysical\":%d,\"coresLogical\":%d,\"aes\":%d,\"avx2\":%d,\"memBytes\":%llu",
             info->cores_physical, info->cores_logical, info->aes, info->avx2,
             static_cast<unsigned long long>(info->mem_bytes));
    out += nums;
    out += ",\"gpu\":";
    put_json_string(out, info->gpu_name);
    snprintf(nums, sizeof nums,
             ",\"gpuMemBytes\":%llu,\"gpuUnified\":%d,\"hevcHW\":%d,\"h264HW\":%d}",
             static_cast<unsigned long long>(info->gpu_mem_bytes), info->gpu_unified, info->hevc_hw,
             info->h264_hw);
    out += nums;
    return emit(out, buf, size);
}

// The leading commas let the text follow other members: depth 10 and p3 1 give
// ,"panelDepth":10,"panelP3":true. With both unknown the text is empty and the result 0, which is
// not a failure.
int mw_panel_fields(int depth, int p3, char *buf, size_t size) {
    std::string out;
    if (depth > 0) out += ",\"panelDepth\":" + std::to_string(depth);
    if (p3 >= 0) out += p3 ? ",\"panelP3\":true" : ",\"panelP3\":false";
    return emit(out, buf, size);
}

int mw_main_display_is_p3(void) {
    void *ctx = nullptr;
    mw_machine_probes ops = current(&ctx);
    if (!ops.colour_space) return -1;
    char name[256] = {};
    int r = ops.colour_space(ctx, name, sizeof name);
    if (r < 0) return -1;
    // A colour space without a name counts as "not P3"; only a missing probe or a negative result
    // is unknown.
    if (r == 0 || !name[0]) return 0;
    return contains_nocase(name, "P3") ? 1 : 0;
}
