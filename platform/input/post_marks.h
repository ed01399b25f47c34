// The events this process posted lately. X events carry no user data, so a raw event from an
// XTest device counts as ours only when it matches a recent post of the same kind and code,
// each post matching at most once. Any thread.
#pragma once

#include <cstdint>
#include <mutex>

enum mw_post_kind : int { MW_POST_KEY = 1, MW_POST_BUTTON = 2, MW_POST_MOTION = 3 };

#define MW_POST_MARKS 64
#define MW_POST_MARK_MS 250

struct mw_post_marks {
    struct entry {
        int kind;
        int code;
        uint64_t at_ms;
        bool used;
    };
    std::mutex lock;
    entry ring[MW_POST_MARKS] = {};
    uint32_t next = 0;
};

void mw_post_marks_note(mw_post_marks *m, int kind, int code, uint64_t now_ms);
// Forgets every post: a tap that starts listening never sees the events posted before it, so
// their marks would only be taken by a person's matching input.
void mw_post_marks_clear(mw_post_marks *m);
// True when a post of that kind and code lies within 250 ms before now, used up or not; nothing
// is used up (a window's event and the tap's raw event are the same post, seen twice).
bool mw_post_marks_seen(mw_post_marks *m, int kind, int code, uint64_t now_ms);
// True (and the post used up) when a post of that kind and code lies within 250 ms before now.
bool mw_post_marks_take(mw_post_marks *m, int kind, int code, uint64_t now_ms);
