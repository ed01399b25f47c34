/*
 * Keeps a hand-filled mount table in memory and answers the scan, space and hint calls of
 * mw_mounts_ops from it. The ops table carries the model as its ctx, so the model must outlive
 * each copy of that table. One mutex guards the table, the unreadable flag and the log of space
 * queries. That log lets a test check which mount points were asked about.
 */
#include "platform/mounts/mounts.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct mw_mounts_model {
    struct Mount {
        mw_mount_entry entry{};
        bool has_space = false;
        mw_mount_space space{};
        int hint = -1;
    };
    std::mutex lock; // the census thread scans while a test changes the table
    std::vector<Mount> mounts;
    bool unreadable = false;
    std::string asked;
};

namespace {

// Cuts text to size - 1 characters and ends it; null becomes "".
void copy(char *out, size_t size, const char *text) {
    snprintf(out, size, "%s", text ? text : "");
}

int model_scan(void *ctx, mw_mount_visit visit, void *visit_ctx) {
    auto *m = static_cast<mw_mounts_model *>(ctx);
    // The visitor runs on a copy with the lock released, so it may call space or the hint, which
    // take the same non-recursive mutex. Changes made during the visit show only in the next scan.
    std::vector<mw_mount_entry> entries;
    {
        std::lock_guard<std::mutex> hold(m->lock);
        if (m->unreadable) return -1;
        for (const auto &mount : m->mounts)
            entries.push_back(mount.entry);
    }
    for (const auto &e : entries)
        if (visit && !visit(visit_ctx, &e)) break;
    return 0;
}

int model_space(void *ctx, const char *point, mw_mount_space *out) {
    auto *m = static_cast<mw_mounts_model *>(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    // Logged before the lookup, so a point without an answer is recorded too.
    m->asked += point;
    m->asked += '\n';
    // With two mounts on one point, the first that has a space answer wins.
    for (const auto &mount : m->mounts)
        if (strcmp(mount.entry.point, point) == 0 && mount.has_space) {
            *out = mount.space;
            return 0;
        }
    return -1;
}

int model_hint(void *ctx, const char *source) {
    auto *m = static_cast<mw_mounts_model *>(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    // The first mount with this source decides, even when its hint is -1.
    for (const auto &mount : m->mounts)
        if (strcmp(mount.entry.source, source) == 0) return mount.hint;
    return -1;
}

} // namespace

mw_mounts_model *mw_mounts_model_new(void) {
    return new (std::nothrow) mw_mounts_model;
}

void mw_mounts_model_free(mw_mounts_model *model) {
    delete model;
}

void mw_mounts_model_add(mw_mounts_model *model, const char *point, const char *type,
                         const char *source, const mw_mount_space *space, int hint_ignore) {
    if (!model) return;
    mw_mounts_model::Mount mount;
    copy(mount.entry.point, sizeof mount.entry.point, point);
    copy(mount.entry.type, sizeof mount.entry.type, type);
    copy(mount.entry.source, sizeof mount.entry.source, source);
    if (space) {
        mount.has_space = true;
        mount.space = *space;
        // The entry's flag comes from the space answer, so a mount added without one scans as
        // writable.
        mount.entry.read_only = space->read_only;
    }
    mount.hint = hint_ignore;
    std::lock_guard<std::mutex> hold(model->lock);
    model->mounts.push_back(mount);
}

void mw_mounts_model_clear(mw_mounts_model *model) {
    if (!model) return;
    std::lock_guard<std::mutex> hold(model->lock);
    // The log of asked points and the unreadable flag survive a clear.
    model->mounts.clear();
}

void mw_mounts_model_set_unreadable(mw_mounts_model *model, bool unreadable) {
    if (!model) return;
    std::lock_guard<std::mutex> hold(model->lock);
    model->unreadable = unreadable;
}

size_t mw_mounts_model_space_asked(mw_mounts_model *model, char *out, size_t size) {
    if (!model || !out || size == 0) return 0;
    std::lock_guard<std::mutex> hold(model->lock);
    copy(out, size, model->asked.c_str());
    // The full length, even when out was cut: "/mnt\n" into 4 bytes gives "/mn" and returns 5.
    return model->asked.size();
}

mw_mounts_ops mw_mounts_model_ops(mw_mounts_model *model) {
    mw_mounts_ops ops{};
    ops.ctx = model;
    ops.scan = model_scan;
    ops.space = model_space;
    ops.hint_ignore = model_hint;
    return ops;
}
