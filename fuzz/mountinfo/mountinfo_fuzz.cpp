// Fuzz target of the mountinfo reader and the disks list made from it. The input is the table,
// read through a memory stream and, line by line, from heap blocks of exactly their length, so
// a read past a line is caught.
//
// Checked besides memory safety:
// - every entry read has terminated fields and an absolute mount point;
// - the list holds at most 16 distinct names, none empty or starting with "." or holding "/";
// - its JSON fits the packet and holds no raw control byte below 0x20 (the escape used here
//   copies 0x7F, which JSON allows).
#include "receiver/devices/disks_census.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

struct Input {
    const uint8_t *data;
    size_t size;
};

bool check_entry(void *, const mw_mount_entry *e) {
    require(memchr(e->point, 0, sizeof e->point) && memchr(e->type, 0, sizeof e->type) &&
            memchr(e->source, 0, sizeof e->source));
    require(e->point[0] == '/');
    return true;
}

int scan_input(void *ctx, mw_mount_visit visit, void *visit_ctx) {
    auto *in = static_cast<Input *>(ctx);
    FILE *stream = fmemopen(const_cast<uint8_t *>(in->data), in->size, "r");
    if (!stream) return -1;
    const int skipped = mw_mounts_scan_stream(stream, visit, visit_ctx);
    fclose(stream);
    return skipped;
}

int space_ok(void *, const char *, mw_mount_space *out) {
    *out = {1, 1, false};
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Each line alone, in a block of its exact length.
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != '\n') continue;
        const size_t len = i - start;
        auto line = std::make_unique<char[]>(len ? len : 1);
        memcpy(line.get(), data + start, len);
        mw_mount_entry e{};
        if (mw_mounts_parse_line(line.get(), len, &e) == 0) check_entry(nullptr, &e);
        start = i + 1;
    }
    // The whole table, as the census reads it.
    Input in{data, size};
    mw_mounts_ops ops{};
    ops.ctx = &in;
    ops.scan = scan_input;
    ops.space = space_ok;
    ops.scan(ops.ctx, check_entry, nullptr);
    mw_disks_list list{};
    mw_disks_count(&ops, "ann", &list);
    require(list.count >= 0 && list.count <= MW_DISKS_MAX);
    for (int i = 0; i < list.count; i++) {
        const char *name = list.names[i];
        require(name[0] && name[0] != '.' && !strchr(name, '/'));
        for (int j = 0; j < i; j++)
            require(strcmp(name, list.names[j]) != 0);
    }
    char json[MW_DISKS_JSON_MAX + 1];
    const size_t n = mw_disks_json(&list, json, sizeof json);
    require(n <= MW_DISKS_JSON_MAX && strlen(json) == n);
    for (size_t i = 0; i < n; i++)
        require(static_cast<unsigned char>(json[i]) >= 0x20);
    return 0;
}
