// The mounted file systems of this process's mount namespace. The system table is read from
// /proc/self/mountinfo (a settable path) line by line: the kernel's octal escapes ("\040" for a
// space) are decoded, a malformed or overlong line is skipped, and reading stops after a fixed
// number of lines. UDisks2 tells the desktop's hint where it answers. statvfs is a separate call,
// so a caller asks it only of the mounts it keeps (a network mount whose server is gone can block
// it). A modelled table stands in for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define MW_MOUNT_PATH_MAX 1024
#define MW_MOUNT_SOURCE_MAX 256
#define MW_MOUNT_TYPE_MAX 64
// A line longer than this is skipped whole; no more lines than this are read.
#define MW_MOUNTS_LINE_MAX 8192
#define MW_MOUNTS_LINES_MAX 16384

struct mw_mount_entry {
    char point[MW_MOUNT_PATH_MAX];    // where it is mounted, decoded
    char type[MW_MOUNT_TYPE_MAX];     // "ext4", "fuse.sshfs"
    char source[MW_MOUNT_SOURCE_MAX]; // "/dev/sdb1", "server:/export", "tmpfs"
    bool read_only;                   // the mount's own "ro" option
};

// Called once per well-formed line; return false to stop the scan.
using mw_mount_visit = bool (*)(void *ctx, const mw_mount_entry *entry);

struct mw_mount_space {
    uint64_t total_bytes, free_bytes;
    bool read_only;
};

struct mw_mounts_ops {
    void *ctx;
    // Visits the mounts in table order; the number of lines skipped as malformed, or -1 when
    // the table cannot be read.
    int (*scan)(void *ctx, mw_mount_visit visit, void *visit_ctx);
    // statvfs of a mount point: 0, or -1 when it cannot be asked.
    int (*space)(void *ctx, const char *point, mw_mount_space *out);
    // The desktop's "do not show" hint for a block device source (1 hidden, 0 shown, -1 not
    // known). Null: no such hint here.
    int (*hint_ignore)(void *ctx, const char *source);
};

// One mountinfo line (without its line feed) into out: 0, or -1 when it is malformed (too few
// fields, no " - " separator, a bad number, a field too long for its buffer).
int mw_mounts_parse_line(const char *line, size_t len, mw_mount_entry *out);
// Every line of an open mountinfo stream, under the line and count bounds; the number of lines
// skipped.
int mw_mounts_scan_stream(FILE *in, mw_mount_visit visit, void *ctx);

// The system table read from path (null: "/proc/self/mountinfo"); the path is kept, not
// copied, so it must outlive the table. Its hint is UDisks2's.
mw_mounts_ops mw_mounts_system(const char *path);
// UDisks2's Block.HintIgnore of a /dev source on the system bus (a connection of the call's
// own, one second at most): 1 hidden, 0 shown, -1 not known (no bus, no daemon, no such
// device, a reply of another type).
int mw_mounts_udisks_hint_ignore(const char *source);

// A modelled table: entries added by hand, statvfs answers set per mount point.
struct mw_mounts_model;
mw_mounts_model *mw_mounts_model_new(void);
void mw_mounts_model_free(mw_mounts_model *model);
// Appends a mount; a space answer (null: statvfs fails for it) and the hint (-1 not known).
void mw_mounts_model_add(mw_mounts_model *model, const char *point, const char *type,
                         const char *source, const mw_mount_space *space, int hint_ignore);
void mw_mounts_model_clear(mw_mounts_model *model);
// The table fails to read while set.
void mw_mounts_model_set_unreadable(mw_mounts_model *model, bool unreadable);
// Mount points statvfs was asked about, in order, one per line.
size_t mw_mounts_model_space_asked(mw_mounts_model *model, char *out, size_t size);
mw_mounts_ops mw_mounts_model_ops(mw_mounts_model *model);
