// The receiver's update feed: an RSS 2.0 appcast with a signature trailer (an Ed25519 signature
// and the signed byte count in a comment after the document). The reader proves the trailer,
// walks the first channel of the first "rss" element and copies up to 24 items into fixed
// records; a separate choice picks the one item to offer on this machine. Reads the input in
// one pass, allocates nothing, keeps no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define MW_APPCAST_MAX_BYTES 1048576u
#define MW_APPCAST_MAX_ITEMS 24

enum {
    MW_APPCAST_OK = 0,
    MW_APPCAST_EMPTY = 1,
    MW_APPCAST_UNSIGNED = 2,
    MW_APPCAST_BAD_SIGNATURE = 3,
    MW_APPCAST_NOT_A_FEED = 4,
};

// One item; text fields are NUL-terminated UTF-8, empty when absent or too long for the field.
struct mw_update_item {
    char build[32];
    char version[32];
    char min_system[24];
    char max_system[24];
    char min_update[32];
    char archive[512];
    char page[256];
    uint64_t length;
    uint8_t signature[64];
    int archive_ok;    // signature decoded, archive set, 1 <= length <= 512 MiB
    int informational; // only points to a page
    int channel;       // names a non-empty channel
    int arm64_only;
    uint64_t notes_offset; // the first description's content, undecoded, in the feed's bytes
    uint64_t notes_length;
};

struct mw_appcast {
    int status;
    int count; // above 0 only with MW_APPCAST_OK
    mw_update_item items[MW_APPCAST_MAX_ITEMS];
};

// What the choice compares with: the running build, the system version ("12.0.0") and whether
// the machine reports arm64.
struct mw_appcast_host {
    const char *build;
    const char *os;
    int arm64;
};

// Reads the feed into out (reset first) and returns the status stored there; without out, writes
// nothing and returns MW_APPCAST_NOT_A_FEED.
int mw_appcast_parse(const uint8_t *data, size_t len, const uint8_t key[32], mw_appcast *out);

// Index of the item to offer, or -1.
int mw_appcast_choose(const mw_appcast *feed, const mw_appcast_host *host);

// 1 when the item has a proven-shape archive and is not informational.
int mw_update_item_installable(const mw_update_item *item);

// Decodes the item's release notes from the feed's bytes into dst (always terminated, cut at a
// character boundary); the length written, 0 on any doubt.
size_t mw_appcast_item_notes(const uint8_t *data, size_t len, const mw_update_item *item, char *dst,
                             size_t cap);
