/*
 * Reduces the mount table to the names of lendable volumes and keeps them as JSON. Each round the
 * look thread calls mw_disks_count without the lock; its scan hands the mounts to count_one, which
 * filters them by path, source and type before asking the slower questions. Under the lock, keep
 * compares the result with the last list and rewrites the JSON when it differs, and readers copy
 * that text under the same lock.
 */
#include "receiver/devices/disks_census.h"

#include "receiver/base/json_write.h"
#include "receiver/devices/look_thread.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

struct mw_disks_census {
    mw_mounts_ops mounts{};
    char login[256] = {};
    mw_look_thread look;
    mw_disks_list counted{}; // the thread's own, used unlocked
    // Guarded by look.lock.
    bool fresh = true;
    mw_disks_list list{};
    char json[MW_DISKS_JSON_MAX + 1] = {};
};

namespace {

const char *after_prefix(const char *text, const char *prefix) {
    const size_t n = strlen(prefix);
    return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// "<root><login>/" at the start of point: what follows, else null.
const char *under_media_root(const char *point, const char *root, const char *login) {
    const char *rest = after_prefix(point, root);
    if (!rest) return nullptr;
    rest = after_prefix(rest, login);
    if (!rest || *rest != '/') return nullptr;
    return rest + 1;
}

// Needs at least one digit and nothing but digits after the prefix: /dev/loop7 matches,
// /dev/loop-control does not.
bool loop_device(const char *source) {
    const char *digits = after_prefix(source, "/dev/loop");
    if (!digits || !*digits) return false;
    for (; *digits; digits++)
        if (*digits < '0' || *digits > '9') return false;
    return true;
}

// What one scan carries from mount to mount. ask_hint starts true for each count, so a slow bus is
// tried again in the next round.
struct Counting {
    const mw_mounts_ops *mounts;
    const char *login;
    mw_disks_list *list;
    bool ask_hint;
};

// A hint that took this long means a bus that does not answer: the rest of the count goes
// without, so one count (and the receiver's stop, which joins it) waits about a second at most.
constexpr auto kSlowHint = std::chrono::milliseconds(500);

bool listed_already(const mw_disks_list *list, const char *name) {
    for (int i = 0; i < list->count; i++)
        if (strcmp(list->names[i], name) == 0) return true;
    return false;
}

// Returning true passes on to the next mount, whether this one was listed or skipped; false ends
// the scan because the list is full.
bool count_one(void *ctx, const mw_mount_entry *entry) {
    auto *c = static_cast<Counting *>(ctx);
    const char *name = mw_disks_volume_name(entry, c->login);
    // The same name can be mounted under both media roots. The first mount that gets as far as
    // being listed wins; one that was hidden or failed its space query leaves the name open for
    // the other.
    if (!name || listed_already(c->list, name)) return true;
    // The hint and statvfs are asked only here, of mounts already kept: a network mount is
    // never kept, so a dead server cannot hold the count.
    if (c->ask_hint && c->mounts->hint_ignore) {
        const auto asked = std::chrono::steady_clock::now();
        const int hint = c->mounts->hint_ignore(c->mounts->ctx, entry->source);
        // The time is checked after the call, so a hint that took 600 ms still decides about its
        // own mount, and only the later mounts go unasked.
        if (std::chrono::steady_clock::now() - asked >= kSlowHint) c->ask_hint = false;
        // Only 1 hides the volume; any other answer leaves it in.
        if (hint == 1) return true;
    }
    mw_mount_space space{};
    // Only the success of the query counts, the sizes are not used. Without a space function
    // nothing is listed.
    if (!c->mounts->space || c->mounts->space(c->mounts->ctx, entry->point, &space) != 0)
        return true; // gone between the table and the look
    // The name fits whole, as longer ones were refused earlier. The index stays in range only if
    // the scan stops at the first false: after the 16th name (count 15 becoming 16) one more write
    // would land past the array.
    snprintf(c->list->names[c->list->count], sizeof c->list->names[0], "%s", name);
    return ++c->list->count < MW_DISKS_MAX;
}

// Order counts: the same names in another order are a change and move the generation.
bool same_list(const mw_disks_list *a, const mw_disks_list *b) {
    if (a->count != b->count) return false;
    for (int i = 0; i < a->count; i++)
        if (strcmp(a->names[i], b->names[i]) != 0) return false;
    return true;
}

// The name found points into buf, so it is copied out before returning. When the lookup fails the
// login stays empty, and mw_disks_volume_name then accepts no mount.
void user_login(char *out, size_t size) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        snprintf(out, size, "%s", found->pw_name);
    else
        out[0] = 0;
}

void look(void *ctx) {
    auto *s = static_cast<mw_disks_census *>(ctx);
    mw_disks_count(&s->mounts, s->login, &s->counted);
}

bool keep(void *ctx, bool forced) {
    auto *s = static_cast<mw_disks_census *>(ctx);
    // fresh lets the first count through even when it is empty, since it would otherwise equal the
    // zeroed list and leave no JSON to read.
    if (!s->fresh && !forced && same_list(&s->counted, &s->list)) return false;
    s->list = s->counted;
    s->fresh = false;
    // No disks still gives a text, {"v":1,"disks":[]}, which sets it apart from the empty string
    // of a census that has kept no count.
    mw_disks_json(&s->list, s->json, sizeof s->json);
    return true;
}

void drop(void *ctx) {
    auto *s = static_cast<mw_disks_census *>(ctx);
    s->fresh = true;
    s->json[0] = 0;
}

} // namespace

bool mw_disks_type_listed(const char *type) {
    static const char *const kTypes[] = {"ext2",    "ext3",  "ext4", "btrfs", "xfs",
                                         "vfat",    "exfat", "ntfs", "ntfs3", "fuseblk",
                                         "hfsplus", "hfs",   "apfs", "udf",   "iso9660"};
    if (!type) return false;
    for (const char *t : kTypes)
        if (strcmp(type, t) == 0) return true;
    return false;
}

// For the login "user", /media/user/USB gives "USB". /media/user2/USB fails because a slash must
// follow the login, and /media/user/a/b because the name may not hold one. A login with a slash is
// refused, as it would shift the folder being matched.
const char *mw_disks_volume_name(const mw_mount_entry *entry, const char *login) {
    if (!entry || !login || !*login || strchr(login, '/')) return nullptr;
    const char *name = under_media_root(entry->point, "/media/", login);
    if (!name) name = under_media_root(entry->point, "/run/media/", login);
    if (!name || !*name || name[0] == '.' || strchr(name, '/')) return nullptr;
    // Refused rather than cut, since two long names could become the same one.
    if (strlen(name) > MW_DISKS_NAME_MAX) return nullptr;
    // Index 5 is the first character after "/dev/", so a bare "/dev/" is refused along with
    // sources such as "server:/export".
    if (!after_prefix(entry->source, "/dev/") || !entry->source[5]) return nullptr; // not local
    if (loop_device(entry->source)) return nullptr;                                 // an image
    if (!mw_disks_type_listed(entry->type)) return nullptr;
    return name;
}

int mw_disks_count(const mw_mounts_ops *mounts, const char *login, mw_disks_list *list) {
    if (!list) return -1;
    list->count = 0;
    if (!mounts || !mounts->scan) return -1;
    Counting c{mounts, login, list, true};
    // A scan that fails midway may have listed some names already; they are cleared so that -1
    // always comes with an empty list.
    if (mounts->scan(mounts->ctx, count_one, &c) < 0) {
        list->count = 0;
        return -1;
    }
    return 0;
}

size_t mw_disks_json(const mw_disks_list *list, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!list) return 0;
    const size_t cap = size < MW_DISKS_JSON_MAX + 1 ? size : MW_DISKS_JSON_MAX + 1;
    size_t n = static_cast<size_t>(snprintf(buf, cap, "{\"v\":%d,\"disks\":[", 1));
    char escaped[MW_DISKS_NAME_MAX * 6 + 1];
    // snprintf returns the length it wanted, so n can pass cap after a cut. Testing n < cap before
    // each write keeps cap - n from wrapping round and buf + n inside the buffer.
    for (int i = 0; i < list->count && i < MW_DISKS_MAX && n < cap; i++) {
        mw_json_escape(list->names[i], escaped, sizeof escaped);
        n += static_cast<size_t>(
            snprintf(buf + n, cap - n, "%s{\"name\":\"%s\"}", i ? "," : "", escaped));
    }
    if (n < cap) n += static_cast<size_t>(snprintf(buf + n, cap - n, "]}"));
    // Equality fails too, as the terminator has taken the last character's place: the empty list's
    // 18 characters need a size of 19.
    if (n >= cap) {
        buf[0] = 0;
        return 0;
    }
    return n;
}

mw_disks_census *mw_disks_census_new(const mw_mounts_ops *mounts, const char *login) {
    auto *s = new (std::nothrow) mw_disks_census;
    if (!s) return nullptr;
    if (mounts) s->mounts = *mounts;
    if (login)
        snprintf(s->login, sizeof s->login, "%s", login);
    else
        user_login(s->login, sizeof s->login);
    s->look.ops = {s, look, keep, drop};
    return s;
}

void mw_disks_census_free(mw_disks_census *census) {
    if (!census) return;
    // The thread works on this record, so it must be joined before the memory goes.
    mw_disks_census_stop(census);
    delete census;
}

int mw_disks_census_start(mw_disks_census *census) {
    return census ? mw_look_thread_start(&census->look) : -1;
}

void mw_disks_census_stop(mw_disks_census *census) {
    if (census) mw_look_thread_stop(&census->look);
}

void mw_disks_census_enable(mw_disks_census *census, bool on) {
    if (census) mw_look_thread_enable(&census->look, on);
}

uint64_t mw_disks_census_generation(const mw_disks_census *census) {
    return census ? census->look.generation.load() : 0;
}

size_t mw_disks_census_read(mw_disks_census *census, char *buf, size_t size, uint64_t *generation) {
    if (!census || !buf || size == 0) return 0;
    std::lock_guard<std::mutex> hold(census->look.lock);
    // Read under the lock so the number fits the text copied below. After enabling, the result is
    // 0 with the old generation until a count is kept.
    if (generation) *generation = census->look.generation.load();
    const size_t n = strlen(census->json);
    if (n == 0 || n >= size) {
        buf[0] = 0;
        return 0;
    }
    memcpy(buf, census->json, n + 1);
    return n;
}

uint64_t mw_disks_census_rounds(mw_disks_census *census) {
    return census ? mw_look_thread_rounds(&census->look) : 0;
}
