// The disks this machine lends the Mac: the volumes mounted under the desktop's media folders
// (/media/<login>/NAME and /run/media/<login>/NAME), local (a /dev block source), not a disk
// image (a loop device), not hidden by the desktop's hint, of a disk's file system type. A
// thread counts them every 2 s while enabled and keeps the JSON the core sends as packet 0x57,
// with a generation that moves when the list changes or a fresh look was forced.
#pragma once

#include "platform/mounts/mounts.h"

#include <cstddef>
#include <cstdint>

#define MW_DISKS_MAX 16
#define MW_DISKS_NAME_MAX 255
#define MW_DISKS_JSON_MAX 8479

struct mw_disks_list {
    int count;
    char names[MW_DISKS_MAX][MW_DISKS_NAME_MAX + 1];
};

// The volume name a mount is listed under, or null when it is not one of the lent disks
// (returned pointer lies inside entry->point). login is the user's name.
const char *mw_disks_volume_name(const mw_mount_entry *entry, const char *login);
// A file system type of a disk this machine would lend (Linux names: "ext4", "vfat", ...).
bool mw_disks_type_listed(const char *type);
// Counts the mounts into list: kept ones only, each asked once of statvfs (a failing one is not
// listed), the desktop's hint honoured where the table knows it, duplicates once, at most 16.
// 0, or -1 when the table cannot be read (the list is then empty).
int mw_disks_count(const mw_mounts_ops *mounts, const char *login, mw_disks_list *list);
// The JSON of a list; its length, or 0 (and an empty text) when it does not fit size or
// MW_DISKS_JSON_MAX.
size_t mw_disks_json(const mw_disks_list *list, char *buf, size_t size);

struct mw_disks_census;

// The table must outlive the record; login null: the effective user's name.
mw_disks_census *mw_disks_census_new(const mw_mounts_ops *mounts, const char *login);
// Stops the thread first. Null is allowed.
void mw_disks_census_free(mw_disks_census *census);
// Starts the thread (once; later calls do nothing). 0, or -1 when it could not start.
int mw_disks_census_start(mw_disks_census *census);
// Stops and joins it; it may be started again.
void mw_disks_census_stop(mw_disks_census *census);
// On from off forces a fresh count and drops the JSON; every call wakes the thread.
void mw_disks_census_enable(mw_disks_census *census, bool on);
uint64_t mw_disks_census_generation(const mw_disks_census *census);
// The JSON's length, copied with its terminator when it is not empty and shorter than size;
// else 0 and an empty string. *generation (may be null) gets the JSON's generation.
size_t mw_disks_census_read(mw_disks_census *census, char *buf, size_t size, uint64_t *generation);
// Counts the thread has taken (for tests that wait for one).
uint64_t mw_disks_census_rounds(mw_disks_census *census);
