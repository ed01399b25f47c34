// The socket reader thread: reads the session socket into a ring while the main thread is busy
// elsewhere; the main thread takes the bytes from the ring and frames them itself. Two wake
// pipes carry only wake-ups: the thread tells the main thread of bytes or the end, the main
// thread tells the thread of freed space or a stop.
//
// Two threads meet here and no lock is taken: each ring position has one writer and is
// published after the bytes it covers.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_net_reader;

struct mw_net_reader_stats_rec {
    uint64_t bytes_read;
    uint64_t high_water;
    uint64_t times_full;
    uint64_t time_full_us;
};

// Called on the reader thread after each wake byte, so the main loop's wait can end early.
using mw_net_reader_wake_fn = void (*)(void *user);

// Starts a reader on a connected non-blocking socket (not owned: never closed here) with a
// ring of ring_size bytes. Null with errno set (EINVAL for a blocking socket or a zero size).
mw_net_reader *mw_net_reader_create(int fd, size_t ring_size, mw_net_reader_wake_fn callback,
                                    void *user);
// The readable span at the read position, up to the end of the valid bytes or of the storage.
const uint8_t *mw_net_reader_peek(mw_net_reader *r, size_t *out_len);
// Gives n bytes back to the thread (more than are readable counts as all of them).
void mw_net_reader_consume(mw_net_reader *r, size_t n);
void mw_net_reader_drain_wake(mw_net_reader *r);
int mw_net_reader_wake_fd(const mw_net_reader *r);
// The thread has stopped reading (end of file or an error); bytes may still wait in the ring.
bool mw_net_reader_ended(mw_net_reader *r);
// Bytes are waiting, or the end happened and was not reported yet.
bool mw_net_reader_pending(mw_net_reader *r);
// 1 end of file, -1 error (out_errno the error number), once, after every byte was taken;
// 0 otherwise.
int mw_net_reader_take_end(mw_net_reader *r, int *out_errno);
void mw_net_reader_stats(mw_net_reader *r, mw_net_reader_stats_rec *out);
// Stops and joins the thread and frees the reader; the socket stays open.
void mw_net_reader_free(mw_net_reader *r);

// Ring size from the reader switch's text: 0 for none, else 2 to 32 MiB (8 for a non-number).
size_t mw_net_reader_parse_size(const char *text);
