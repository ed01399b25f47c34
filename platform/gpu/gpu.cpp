/*
 * Runs GPU-style work on the CPU: textures and buffers are plain memory, and encoding a command
 * stores a closure plus a cost entry in a command buffer. Committing hands the command buffer to
 * its queue, whose one thread runs buffers in commit order and spreads most pixel and copy work
 * over the device's thread pool. Time is read from the device's clock or, when a cost model is
 * given, computed from pixel counts, and completion is then held back until the clock gets there.
 * Resources are reference counted and the command buffer keeps its own references until it is
 * done. Devices and queues are not counted, so they must outlive what was made from them.
 */
#include "platform/gpu/gpu.h"

#include "platform/clock/clock.h"
#include "platform/gpu/gpu_kernel.h"
#include "platform/gpu/thread_pool.h"
#include "platform/memory/large_buffer.h"
#include "platform/memory/shared_block.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using mw_gpu_detail::ThreadPool;

namespace {

// 1536 shifted left by 20 is 1,610,612,736 bytes, or 1.5 GiB. It is used when the options give 0.
constexpr uint64_t kDefaultWorkingSet = 1536ull << 20;
constexpr int64_t kDefaultEventLimit = 5 * MW_NS_PER_SEC;
// Twice the default event limit, so a queue stuck in one default-length event wait can still get
// past it while the release is waiting.
constexpr int64_t kQueueDrainLimit = 10 * MW_NS_PER_SEC;

// The count starts at one, the creator's reference. There is no virtual destructor, so each
// release function must delete through the concrete type and never through Counted.
struct Counted {
    std::atomic<int> refs{1};
};

// True for the single caller that takes the count from one to zero, and that caller must then
// delete the object. The acquire-release order makes writes by other threads, done before they
// dropped their references, visible before the delete. Null gives false, which lets the release
// functions accept null.
template <typename T> bool drop(T *object) {
    return object && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// The device adds one to the value it fetches, so serials run from 1 and 0 is left to mean "no
// device".
std::atomic<uint64_t> next_device_serial{0};

} // namespace

// Clock, sleeper and cost model are copied out of the options, so the options struct itself need
// not outlive the call. Buffers, textures, events and queues all point back here without holding a
// reference.
struct mw_gpu_device {
    // hardware_concurrency() may answer 0 when the count is unknown, hence the floor of one
    // thread. Zero or negative limits in the options select the defaults.
    explicit mw_gpu_device(const mw_gpu_device_options &o)
        : pool(o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency())),
          recommended(o.recommended_working_set ? o.recommended_working_set : kDefaultWorkingSet),
          event_limit(o.event_wait_limit_ns > 0 ? o.event_wait_limit_ns : kDefaultEventLimit),
          clock(o.clock ? *o.clock : *mw_clock_real_monotonic()), modelled(o.cost != nullptr),
          cost(o.cost ? *o.cost : mw_gpu_cost_model{}),
          sleeper(o.sleeper ? *o.sleeper : *mw_sleeper_real()),
          own_clock_unslept(o.clock && !o.sleeper) {
        // The array has no initialiser of its own, so every sampling point has to be switched on
        // here before the first load.
        for (auto &p : sampling)
            p.store(true);
    }
    int64_t now() const { return mw_clock_now_ns(&clock); }
    ThreadPool pool;
    std::atomic<uint64_t> recommended;
    // Bytes reserved by live buffers and by textures that own their memory. It goes up in
    // reserve() and down in the release functions or when an allocation fails. Lent textures add
    // nothing.
    std::atomic<uint64_t> allocated{0};
    std::atomic<bool> fail_alloc{false};
    int64_t event_limit;
    std::atomic<uint64_t> event_timeouts{0};
    // Guards sources and failing. The other settings that change after construction are atomics
    // and are read without it.
    std::mutex m;
    std::map<std::string, std::vector<mw_gpu_function>> sources;
    std::map<std::string, std::string> failing;
    mw_clock clock;
    // Set when a cost model was given. Then time advances by computed costs, and completion waits
    // for the device clock to reach the computed end.
    bool modelled;
    mw_gpu_cost_model cost;
    mw_sleeper sleeper;
    // The caller gave a clock but no sleeper. The real sleeper knows nothing about that clock, so
    // execute() polls it instead, and waiters use the condition variable in real time.
    bool own_clock_unslept;
    // Indexed by the sampling point. The accessors check the point against MW_GPU_SAMPLING_AT_TILE
    // before indexing.
    std::atomic<bool> sampling[5];
    std::atomic<bool> timestamp_counter{true};
    std::atomic<bool> unified_memory{true};
    uint64_t serial = next_device_serial.fetch_add(1) + 1;
};

struct mw_gpu_buffer : Counted {
    mw_gpu_device *device = nullptr;
    mw_gpu_storage storage = MW_GPU_STORAGE_SHARED;
    // Zero, as a new buffer reads, but not written here: a 5K frame's staging sets are
    // hundreds of megabytes, and the first pass cleared them before the tiles were written.
    mw::ZeroedBlock bytes;
};

struct mw_gpu_texture : Counted {
    mw_gpu_device *device = nullptr;
    mw_gpu_storage storage = MW_GPU_STORAGE_PRIVATE;
    // The view handed to kernels and fragment functions. Its texels point into store, shared or
    // lent memory, and row_bytes is 0 when rows are tightly packed.
    mw_gpu_texture_data data{};
    mw::ZeroedBlock store;                   // as the buffers' bytes; empty for lent memory
    std::shared_ptr<mw_shared_block> shared; // instead of store, for a shareable texture
    uint64_t counted = 0;                    // bytes counted in the device's allocated size
    void (*keep_release)(void *) = nullptr;  // lent memory: its owner's release
    void *keep = nullptr;
};

struct mw_gpu_event : Counted {
    mw_gpu_device *device = nullptr;
    std::mutex m;
    std::condition_variable cv;
    // Only grows: signal_at() ignores a value that is not above it, so a wait that was once
    // satisfied stays satisfied.
    uint64_t value = 0;
    // When each recent value was reached (device clock), oldest first, for the cost model.
    std::deque<std::pair<uint64_t, int64_t>> reached;
};

struct mw_gpu_library : Counted {
    mw_gpu_device *device = nullptr;
    // A copy of the registered list, so registering the same source again leaves existing
    // libraries as they were.
    std::vector<mw_gpu_function> functions;
};

// Either fn is set (compute) or fragment is (render), never both. The encoders test the one they
// need, which rejects a pipeline of the wrong kind.
struct mw_gpu_pipeline : Counted {
    mw_gpu_kernel_fn fn = nullptr;
    mw_gpu_fragment_fn fragment = nullptr;
    mw_gpu_fragment_row_fn row = nullptr;
    uint32_t variant = 0;
    mw_gpu_constants constants;
};

namespace {

// One encoded command: runs on the queue's thread; answers an error text or nullptr.
using Command = std::function<const char *(mw_gpu_device *device)>;

} // namespace

// m guards pending, fail_next, holding and stop. previous_end needs no lock because only the
// queue's own thread reads and writes it, inside execute().
struct mw_gpu_queue {
    mw_gpu_device *device = nullptr;
    std::string label;
    std::mutex m;
    std::condition_variable cv;
    std::deque<mw_gpu_command_buffer *> pending;
    // Error text forced on the next command buffer taken from pending. Empty means none.
    std::string fail_next;
    bool holding = false; // a sleeper hold covers the pending work
    std::atomic<bool> refuse_next_buffer{false};
    int64_t previous_end = 0; // device clock, modelled end of the last command buffer
    bool stop = false;
    // Set by the release: the modelled ends of the remaining buffers are no longer waited for,
    // since the thread that drives a simulated clock may be the one releasing.
    std::atomic<bool> closing{false};
    std::thread thread;
};

// Commands, costs, handlers and resource lists are filled without a lock, so one thread at a time
// should encode. After the commit they belong to the queue's thread. m guards only error and
// finished.
struct mw_gpu_command_buffer : Counted {
    mw_gpu_queue *queue = nullptr;
    std::vector<Command> commands;
    // Per command, for the cost model: its kind and pixels, or the event value it waits for.
    struct Cost {
        int kind = -1; // mw_gpu_encoder_kind, -1 for none
        uint64_t pixels = 0;
        mw_gpu_event *wait = nullptr;
        uint64_t value = 0;
    };
    // Runs in step with commands: execute() reads costs[i] for commands[i], so every encoder must
    // push exactly one entry to each.
    std::vector<Cost> costs;
    int64_t commit_ns = 0;
    std::vector<mw_gpu_handler> handlers;
    // Objects the commands use, held until the command buffer is done.
    std::vector<mw_gpu_buffer *> buffers;
    // A texture used twice is retained twice and listed twice, so the releases balance without
    // looking for duplicates.
    std::vector<mw_gpu_texture *> textures;
    std::vector<mw_gpu_event *> events;
    std::vector<mw_gpu_pipeline *> pipelines;
    mutable std::mutex m;
    std::condition_variable cv;
    // Leaving NOT_ENQUEUED closes the buffer: from then on the encoders and
    // mw_gpu_add_completed_handler() refuse it.
    std::atomic<uint32_t> status{MW_GPU_STATUS_NOT_ENQUEUED};
    bool finished = false; // handlers have run
    std::string error;
    double start = 0, end = 0;
};

namespace {
// The device time at the command being run (modelled or read), for timestamps and signals.
thread_local int64_t t_exec_ns = 0;
} // namespace

namespace {

// Counts the bytes before the memory is obtained, so a caller whose allocation then fails must
// subtract them again. No limit is applied here: the recommended working set is advice, and only a
// null device or the failure switch refuses.
bool reserve(mw_gpu_device *device, uint64_t bytes) {
    if (!device || device->fail_alloc.load()) return false;
    device->allocated.fetch_add(bytes);
    return true;
}

// Gives back the references the encoders took. The lists are cleared, so the second call, made
// when a finished buffer is finally deleted, does nothing.
void release_resources(mw_gpu_command_buffer *cb) {
    for (auto *b : cb->buffers)
        mw_gpu_buffer_release(b);
    for (auto *t : cb->textures)
        mw_gpu_texture_release(t);
    for (auto *e : cb->events)
        mw_gpu_event_release(e);
    for (auto *p : cb->pipelines)
        mw_gpu_pipeline_release(p);
    cb->buffers.clear();
    cb->textures.clear();
    cb->events.clear();
    cb->pipelines.clear();
}

// Device time at which the event first got to the value or passed it. Entries ascend in value, so
// the first match is the earliest: with 3 reached at 100 and 5 at 200, asking for 4 gives 200.
// Without a matching entry the answer is 0, which does not push the caller's time forward.
int64_t event_reached_at(mw_gpu_event *e, uint64_t value) {
    std::lock_guard<std::mutex> lock(e->m);
    for (const auto &r : e->reached)
        if (r.first >= value) return r.second;
    return 0;
}

// Adding 0.5 before the cast rounds to the nearest nanosecond: 10 pixels at 0.25 ns make 2.5,
// which becomes 3. Kinds without a rate, such as -1 for signals and timestamps, cost nothing.
int64_t modelled_cost(const mw_gpu_cost_model &m, int kind, uint64_t pixels) {
    double per = kind == MW_GPU_ENCODER_COMPUTE  ? m.compute_ns_per_pixel
                 : kind == MW_GPU_ENCODER_BLIT   ? m.blit_ns_per_pixel
                 : kind == MW_GPU_ENCODER_RENDER ? m.render_ns_per_pixel
                                                 : 0.0;
    return int64_t(per * double(pixels) + 0.5);
}

// Runs on the queue's thread without the queue's lock. The order at the end matters: times and
// error, then status, handlers, the release of resources, and finished last. A forced error skips
// all commands, but the buffer still completes with its handlers called.
void execute(mw_gpu_command_buffer *cb, const std::string &forced_error) {
    mw_gpu_device *device = cb->queue->device;
    cb->status.store(MW_GPU_STATUS_SCHEDULED);
    const bool model = device->modelled;
    // Modelled work starts at the commit or when the previous buffer ended, whichever is later:
    // committed at 100 with the queue busy until 250, it starts at 250. Without a model t stays at
    // this first reading.
    int64_t t = model ? std::max(cb->commit_ns, cb->queue->previous_end) : device->now();
    int64_t start = t;
    bool started = false;
    const char *error = forced_error.empty() ? nullptr : forced_error.c_str();
    for (size_t i = 0; i < cb->commands.size(); ++i) {
        // The first error ends the buffer. Later commands are skipped, signals included, so
        // whoever waits for such a signal runs into its own time limit.
        if (error) break;
        const auto &c = cb->costs[i];
        // Under the model, waits at the front of the buffer move t but do not count as running:
        // the reported start is the time at the first command that is not a wait.
        if (!c.wait && !started) {
            start = t;
            started = true;
        }
        // Set just before each command because signal and timestamp commands read it on this same
        // thread.
        t_exec_ns = model ? t : device->now();
        error = cb->commands[i](device);
        if (!model) continue;
        // The command has already blocked in real time until the event arrived. What counts for
        // the model is the device time recorded with the signal, and it can only move t forward.
        if (c.wait)
            t = std::max(t, event_reached_at(c.wait, c.value));
        else
            t += modelled_cost(device->cost, c.kind, c.pixels);
    }
    // Nothing but waits ran, or nothing at all, so the interval begins where the waits ended.
    if (!started) start = t;
    const int64_t end = model ? t + device->cost.per_command_buffer_ns : device->now();
    // Keeps the interval from being negative if the clock was read lower the second time.
    if (!model) start = std::min(start, end);
    cb->queue->previous_end = end;
    cb->start = double(start) / 1e9;
    cb->end = double(end) / 1e9;
    if (model) {
        // The completion delay postpones only when the result becomes visible. It is not part of
        // the reported end, nor of previous_end, so it does not delay the next buffer's modelled
        // start.
        const int64_t due = end + std::max<int64_t>(0, device->cost.completion_delay_ns);
        // Without this wait the caller would see the buffer done as soon as the CPU work was
        // finished, ahead of its modelled end. Releasing the queue cuts the wait short.
        while (device->now() < due && !cb->queue->closing.load()) {
            if (device->own_clock_unslept) {
                // A clock of its own without a sleeper: look at it again in a millisecond.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            auto released = [](void *q) { return static_cast<mw_gpu_queue *>(q)->closing.load(); };
            // Non-zero: the deadline, the queue's release or the clock's owner closing.
            if (mw_sleeper_wait(&device->sleeper, due, released, cb->queue, MW_SLEEP_HOLDING) !=
                    0 ||
                cb->queue->closing.load())
                break;
        }
    }
    {
        // The text is copied because it may point into the caller's forced string, which lives
        // only as long as this call.
        std::lock_guard<std::mutex> lock(cb->m);
        if (error) cb->error = error;
    }
    // Stored after start, end and error, so a reader that sees a final status can read those
    // values.
    cb->status.store(error ? MW_GPU_STATUS_ERROR : MW_GPU_STATUS_COMPLETED);
    // Handlers run here on the queue's thread, with the final status visible but finished still
    // false. A handler that waits for its own command buffer would therefore sit until its
    // timeout.
    for (auto &h : cb->handlers)
        h(cb);
    cb->handlers.clear();
    cb->commands.clear();
    release_resources(cb);
    {
        // Set under the lock so that a waiter cannot test finished, miss the change and then sleep
        // through the notification. Waiters return only after the handlers have run.
        std::lock_guard<std::mutex> lock(cb->m);
        cb->finished = true;
    }
    cb->cv.notify_all();
    if (device->modelled) mw_sleeper_notify(&device->sleeper); // waits in the device's time
    // Drops the reference taken by the commit. This may delete the buffer, so cb must not be
    // touched afterwards.
    mw_gpu_command_buffer_release(cb);
}

// Takes buffers one at a time from the front, which gives the commit order. The lock is let go
// while a buffer runs, so other threads can commit or set a forced failure meanwhile.
void queue_thread(mw_gpu_queue *q) {
    std::unique_lock<std::mutex> lock(q->m);
    for (;;) {
        q->cv.wait(lock, [&] { return q->stop || !q->pending.empty(); });
        // Stop alone does not end the thread: whatever was committed is run first.
        if (q->pending.empty()) return; // stopping and drained
        mw_gpu_command_buffer *cb = q->pending.front();
        q->pending.pop_front();
        std::string forced;
        // Swapping with an empty string takes the forced error and clears it in one step, so it
        // hits a single buffer.
        std::swap(forced, q->fail_next);
        lock.unlock();
        execute(cb, forced);
        lock.lock();
        // The hold taken by a commit ends only when nothing is left to run. Commit checks and sets
        // holding under the same lock, so one busy stretch has one hold and one release.
        if (q->pending.empty() && q->holding) {
            q->holding = false;
            mw_sleeper_release(&q->device->sleeper);
        }
        // Wakes mw_gpu_queue_release(), which waits on the same condition variable for pending to
        // be empty.
        q->cv.notify_all();
    }
}

// Null counts as committed, so the encoders reject a null buffer and a closed one with the same
// test.
bool committed(const mw_gpu_command_buffer *cb) {
    return !cb || cb->status.load() != MW_GPU_STATUS_NOT_ENQUEUED;
}

} // namespace

// ---- device -------------------------------------------------------------------------------

mw_gpu_device *mw_gpu_device_create(const mw_gpu_device_options *options) {
    const mw_gpu_device_options o = options ? *options : mw_gpu_device_options{};
    return std::make_unique<mw_gpu_device>(o).release();
}

bool mw_gpu_device_unified_memory(const mw_gpu_device *device) {
    return device && device->unified_memory.load();
}

void mw_gpu_set_device_unified_memory(mw_gpu_device *device, bool on) {
    if (device) device->unified_memory.store(on);
}

uint64_t mw_gpu_device_serial(const mw_gpu_device *device) {
    return device ? device->serial : 0;
}

// Nothing here waits or counts users. Releasing a buffer or texture subtracts from the device's
// allocated size, so they and the queues must be gone before this call.
void mw_gpu_device_destroy(mw_gpu_device *device) {
    std::unique_ptr<mw_gpu_device> owned(device);
}

uint32_t mw_gpu_device_threads(const mw_gpu_device *device) {
    return device ? device->pool.threads() : 0;
}

uint64_t mw_gpu_recommended_working_set(const mw_gpu_device *device) {
    return device ? device->recommended.load() : 0;
}

void mw_gpu_set_recommended_working_set(mw_gpu_device *device, uint64_t bytes) {
    if (device) device->recommended.store(bytes);
}

uint64_t mw_gpu_allocated_size(const mw_gpu_device *device) {
    return device ? device->allocated.load() : 0;
}

void mw_gpu_fail_allocations(mw_gpu_device *device, bool on) {
    if (device) device->fail_alloc.store(on);
}

// Falls back to the process's monotonic clock for a null device, so callers get a usable time
// either way.
int64_t mw_gpu_device_now_ns(const mw_gpu_device *device) {
    return device ? device->now() : mw_clock_monotonic_ns();
}

void mw_gpu_sample_timestamps(const mw_gpu_device *device, uint64_t *cpu_ns, uint64_t *gpu_ns) {
    // Both values come from the same clock but from two separate readings, so they may differ
    // slightly on a running clock.
    if (cpu_ns) *cpu_ns = uint64_t(mw_gpu_device_now_ns(device));
    if (gpu_ns) *gpu_ns = uint64_t(mw_gpu_device_now_ns(device));
}

bool mw_gpu_supports_counter_sampling(const mw_gpu_device *device, mw_gpu_sampling_point point) {
    return device && point <= MW_GPU_SAMPLING_AT_TILE && device->sampling[point].load();
}

void mw_gpu_set_counter_sampling(mw_gpu_device *device, mw_gpu_sampling_point point, bool on) {
    if (device && point <= MW_GPU_SAMPLING_AT_TILE) device->sampling[point].store(on);
}

bool mw_gpu_has_timestamp_counter(const mw_gpu_device *device) {
    return device && device->timestamp_counter.load();
}

void mw_gpu_set_timestamp_counter(mw_gpu_device *device, bool on) {
    if (device) device->timestamp_counter.store(on);
}

// ---- buffers ------------------------------------------------------------------------------

mw_gpu_buffer *mw_gpu_buffer_new(mw_gpu_device *device, size_t length, mw_gpu_storage storage) {
    // The length is tested first so that a refused zero-byte request reserves nothing. reserve()
    // also rejects a null device, which makes the later uses of device valid.
    if (length == 0 || !reserve(device, length)) return nullptr;
    auto b = std::make_unique<mw_gpu_buffer>();
    b->device = device;
    b->storage = storage;
    b->bytes = mw::ZeroedBlock(length, std::nothrow);
    if (!b->bytes.data()) {
        device->allocated.fetch_sub(length); // no memory: the reservation goes back
        return nullptr;
    }
    return b.release();
}

void mw_gpu_buffer_retain(mw_gpu_buffer *buffer) {
    if (buffer) buffer->refs.fetch_add(1);
}

// The size is read for the accounting while the buffer still exists; the unique_ptr then deletes
// it on leaving the function.
void mw_gpu_buffer_release(mw_gpu_buffer *buffer) {
    if (!drop(buffer)) return;
    buffer->device->allocated.fetch_sub(buffer->bytes.size());
    std::unique_ptr<mw_gpu_buffer> owned(buffer);
}

void *mw_gpu_buffer_contents(mw_gpu_buffer *buffer) {
    // Private storage is ordinary memory here too, but it is refused so that callers cannot come
    // to depend on CPU access to it.
    if (!buffer || buffer->storage == MW_GPU_STORAGE_PRIVATE) return nullptr;
    return buffer->bytes.data();
}

size_t mw_gpu_buffer_length(const mw_gpu_buffer *buffer) {
    return buffer ? buffer->bytes.size() : 0;
}

// ---- textures -----------------------------------------------------------------------------

uint32_t mw_gpu_format_bytes(mw_gpu_format format) {
    switch (format) {
    case MW_GPU_R8_UNORM:
        return 1;
    case MW_GPU_RG8_UNORM:
        return 2;
    case MW_GPU_R32_UINT:
    case MW_GPU_BGRA8_UNORM:
    case MW_GPU_BGR10A2_UNORM:
        return 4;
    case MW_GPU_RGBA16_UNORM:
        return 8;
    case MW_GPU_RGBA32_FLOAT:
        return 16;
    }
    // Zero marks a value that is not a known format. The texture constructors treat it as a
    // refusal.
    return 0;
}

namespace {

// A texture of the format and size whose texels `place(bytes)` gives (null: no memory), counted
// against the device's reservation; null for a size or format the device does not take.
template <typename Place>
mw_gpu_texture *new_texture(mw_gpu_device *device, mw_gpu_format format, uint32_t width,
                            uint32_t height, mw_gpu_storage storage, Place place) {
    const uint32_t texel = mw_gpu_format_bytes(format);
    if (!texel || width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    // Multiplied in 64 bits because the largest texture does not fit in 32: 16384 x 16384 x 16
    // bytes is exactly 4,294,967,296.
    const uint64_t bytes = uint64_t(width) * height * texel;
    if (!reserve(device, bytes)) return nullptr;
    auto t = std::make_unique<mw_gpu_texture>();
    t->device = device;
    t->storage = storage;
    // The callable both stores the owner of the memory in the texture and returns the pointer to
    // it, so the texels live as long as the texture.
    uint8_t *texels = place(*t, bytes);
    if (!texels) {
        device->allocated.fetch_sub(bytes); // no memory: the reservation goes back
        return nullptr;
    }
    // The final 0 is row_bytes: rows follow each other without padding.
    t->data = {format, width, height, texel, texels, 0};
    t->counted = bytes;
    return t.release();
}

} // namespace

mw_gpu_texture *mw_gpu_texture_new(mw_gpu_device *device, mw_gpu_format format, uint32_t width,
                                   uint32_t height, mw_gpu_storage storage) {
    return new_texture(device, format, width, height, storage,
                       [](mw_gpu_texture &t, uint64_t bytes) {
                           t.store = mw::ZeroedBlock(bytes, std::nothrow);
                           return t.store.data();
                       });
}

mw_gpu_texture *mw_gpu_texture_new_shareable(mw_gpu_device *device, mw_gpu_format format,
                                             uint32_t width, uint32_t height) {
    return new_texture(device, format, width, height, MW_GPU_STORAGE_PRIVATE,
                       [](mw_gpu_texture &t, uint64_t bytes) -> uint8_t * {
                           // The block is held by a shared_ptr, so a holder obtained from
                           // mw_gpu_texture_shared_block() keeps the texels alive after the
                           // texture is released.
                           t.shared = mw_shared_block_new(bytes);
                           return t.shared ? static_cast<uint8_t *>(t.shared->data) : nullptr;
                       });
}

std::shared_ptr<const mw_shared_block> mw_gpu_texture_shared_block(const mw_gpu_texture *texture) {
    // Null also for a texture that was not made shareable, since its shared pointer was never set.
    return texture ? texture->shared : nullptr;
}

mw_gpu_texture *mw_gpu_texture_wrap(mw_gpu_device *device, mw_gpu_format format, uint32_t width,
                                    uint32_t height, void *bytes, size_t bytes_per_row,
                                    void (*release)(void *keep), void *keep) {
    // Every refusal happens before the release callback is stored, so on null the caller still
    // owns the memory. The stride must hold a full row: 100 BGRA8 pixels need at least 400 bytes.
    // The memory is not counted in the allocated size.
    const uint32_t texel = mw_gpu_format_bytes(format);
    if (!device || !bytes || !texel || width == 0 || height == 0 || width > 16384 ||
        height > 16384 || bytes_per_row < size_t(width) * texel)
        return nullptr;
    auto t = std::make_unique<mw_gpu_texture>();
    t->device = device;
    t->storage = MW_GPU_STORAGE_SHARED;
    t->data = {format, width, height, texel, static_cast<uint8_t *>(bytes), bytes_per_row};
    t->keep_release = release;
    t->keep = keep;
    return t.release();
}

void mw_gpu_texture_retain(mw_gpu_texture *texture) {
    if (texture) texture->refs.fetch_add(1);
}

// The last reference may be the one held by a command buffer, so a lent texture's callback can run
// on the queue's thread. It is called once, after which the lent memory is no longer used by the
// texture.
void mw_gpu_texture_release(mw_gpu_texture *texture) {
    if (!drop(texture)) return;
    texture->device->allocated.fetch_sub(texture->counted);
    if (texture->keep_release) texture->keep_release(texture->keep);
    std::unique_ptr<mw_gpu_texture> owned(texture);
}

uint32_t mw_gpu_texture_width(const mw_gpu_texture *texture) {
    return texture ? texture->data.width : 0;
}

uint32_t mw_gpu_texture_height(const mw_gpu_texture *texture) {
    return texture ? texture->data.height : 0;
}

mw_gpu_format mw_gpu_texture_format(const mw_gpu_texture *texture) {
    return texture ? texture->data.format : mw_gpu_format(0);
}

// Sums are made in 64 bits: x = 4294967295 with w = 2 would wrap to 1 in 32 bits and pass. Null
// textures and empty regions are refused, so callers may rely on w and h being at least 1.
static bool region_ok(const mw_gpu_texture *t, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return t && w && h && uint64_t(x) + w <= t->data.width && uint64_t(y) + h <= t->data.height;
}

// Copies at once on the caller's thread, with no ordering against queued commands: the caller must
// see to it that no command uses the region meanwhile. Storage is not checked, so private textures
// can be written too.
int mw_gpu_texture_write(mw_gpu_texture *texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         const void *bytes, size_t bytes_per_row) {
    if (!region_ok(texture, x, y, w, h) || !bytes) return -1;
    const size_t row = size_t(w) * texture->data.texel_bytes;
    if (bytes_per_row < row) return -1;
    for (uint32_t j = 0; j < h; ++j)
        std::memcpy(mw_gpu_detail::texel(&texture->data, x, y + j),
                    static_cast<const uint8_t *>(bytes) + j * bytes_per_row, row);
    return 0;
}

// The mirror of the write, with the same checks. To read a command's result, wait for its command
// buffer first, because this does not.
int mw_gpu_texture_read(const mw_gpu_texture *texture, uint32_t x, uint32_t y, uint32_t w,
                        uint32_t h, void *bytes, size_t bytes_per_row) {
    if (!region_ok(texture, x, y, w, h) || !bytes) return -1;
    const size_t row = size_t(w) * texture->data.texel_bytes;
    if (bytes_per_row < row) return -1;
    for (uint32_t j = 0; j < h; ++j)
        std::memcpy(static_cast<uint8_t *>(bytes) + j * bytes_per_row,
                    mw_gpu_detail::texel(&texture->data, x, y + j), row);
    return 0;
}

const uint8_t *mw_gpu_texture_texels(const mw_gpu_texture *texture, size_t *bytes_per_row) {
    if (!texture || !texture->data.texels) return nullptr;
    // A stored 0 means tight rows, so it is turned into the real stride: a 100-pixel-wide RG8
    // texture gives 200.
    if (bytes_per_row)
        *bytes_per_row = texture->data.row_bytes
                             ? texture->data.row_bytes
                             : size_t(texture->data.width) * texture->data.texel_bytes;
    return texture->data.texels;
}

// ---- events -------------------------------------------------------------------------------

mw_gpu_event *mw_gpu_event_new(mw_gpu_device *device) {
    if (!device) return nullptr;
    auto e = std::make_unique<mw_gpu_event>();
    e->device = device;
    return e.release();
}

static void event_retain(mw_gpu_event *event) {
    event->refs.fetch_add(1);
}

void mw_gpu_event_release(mw_gpu_event *event) {
    if (drop(event)) std::unique_ptr<mw_gpu_event> owned(event);
}

uint64_t mw_gpu_event_value(const mw_gpu_event *event) {
    if (!event) return 0;
    // The cast is needed only to lock: the mutex is not mutable, and nothing else in the event is
    // changed.
    std::lock_guard<std::mutex> lock(const_cast<mw_gpu_event *>(event)->m);
    return event->value;
}

namespace {

// Bounds the history of an event that is signalled for as long as the program runs. The oldest
// entry goes first.
constexpr size_t kReachedKept = 64;

// Shared by the CPU signal and the encoded one, which differ only in where the time comes from. A
// value not above the current one changes nothing: after 5, a signal of 3 leaves 5 and adds no
// history entry, which keeps the list ascending.
void signal_at(mw_gpu_event *event, uint64_t value, int64_t at) {
    {
        std::lock_guard<std::mutex> lock(event->m);
        if (value > event->value) {
            event->value = value;
            event->reached.emplace_back(value, at);
            if (event->reached.size() > kReachedKept) event->reached.pop_front();
        }
    }
    event->cv.notify_all();
}

} // namespace

void mw_gpu_event_signal(mw_gpu_event *event, uint64_t value) {
    if (!event) return;
    // Signalled from outside a queue, so the clock's present reading is the time. Encoded signals
    // pass t_exec_ns instead.
    signal_at(event, value, event->device->now());
}

// The timeout is in real time, even on a device with a clock of its own. Zero or less only checks
// the current value. Returns 0 when reached and -1 on timeout or a null event.
int mw_gpu_event_wait(mw_gpu_event *event, uint64_t value, int64_t timeout_ns) {
    if (!event) return -1;
    std::unique_lock<std::mutex> lock(event->m);
    const bool reached =
        event->cv.wait_for(lock, std::chrono::nanoseconds(std::max<int64_t>(0, timeout_ns)),
                           [&] { return event->value >= value; });
    return reached ? 0 : -1;
}

// ---- sources, libraries, pipelines ---------------------------------------------------------

int mw_gpu_register_source(mw_gpu_device *device, const char *source,
                           const mw_gpu_function *functions, size_t count) {
    if (!device || !source || (!functions && count)) return -1;
    std::lock_guard<std::mutex> lock(device->m);
    // Replaces an earlier list for the same source text. A null list with count 0 is accepted and
    // registers a source without functions.
    device->sources[source].assign(functions, functions + count);
    return 0;
}

void mw_gpu_fail_source(mw_gpu_device *device, const char *source, const char *error) {
    if (!device || !source) return;
    std::lock_guard<std::mutex> lock(device->m);
    if (error)
        device->failing[source] = error;
    else
        device->failing.erase(source);
}

mw_gpu_library *mw_gpu_library_new(mw_gpu_device *device, const char *source, const char **error) {
    static const char kUnknown[] = "no such shader source";
    if (error) *error = nullptr;
    if (!device || !source) {
        if (error) *error = kUnknown;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(device->m);
    // Looked up before the registered sources, so a forced failure also applies to a source that
    // is known.
    auto failing = device->failing.find(source);
    if (failing != device->failing.end()) {
        if (error) *error = failing->second.c_str(); // lives while the hook is set
        return nullptr;
    }
    auto it = device->sources.find(source);
    if (it == device->sources.end()) {
        if (error) *error = kUnknown;
        return nullptr;
    }
    auto lib = std::make_unique<mw_gpu_library>();
    lib->device = device;
    lib->functions = it->second;
    return lib.release();
}

void mw_gpu_library_release(mw_gpu_library *library) {
    if (drop(library)) std::unique_ptr<mw_gpu_library> owned(library);
}

mw_gpu_pipeline *mw_gpu_pipeline_new(mw_gpu_library *library, const char *function,
                                     const mw_gpu_constants *constants) {
    if (!library || !function) return nullptr;
    for (const auto &f : library->functions) {
        // Takes the first entry with this name that has something to run. Entries with neither a
        // kernel nor a fragment function are passed over.
        if (!f.name || std::strcmp(f.name, function) != 0 || (!f.fn && !f.fragment)) continue;
        auto p = std::make_unique<mw_gpu_pipeline>();
        p->fn = f.fn;
        // A kernel wins if an entry has both, and the row function is kept only beside a fragment
        // function, so the pipeline has a single kind.
        p->fragment = f.fn ? nullptr : f.fragment;
        p->row = p->fragment ? f.row : nullptr;
        p->variant = f.variant;
        if (constants) p->constants = *constants;
        return p.release();
    }
    return nullptr;
}

void mw_gpu_pipeline_retain(mw_gpu_pipeline *pipeline) {
    if (pipeline) pipeline->refs.fetch_add(1);
}

void mw_gpu_pipeline_release(mw_gpu_pipeline *pipeline) {
    if (drop(pipeline)) std::unique_ptr<mw_gpu_pipeline> owned(pipeline);
}

uint32_t mw_gpu_pipeline_max_threads(const mw_gpu_pipeline *pipeline) {
    // A fixed figure, unrelated to how many threads the device's pool has.
    return pipeline ? 1024 : 0;
}

// ---- queues -------------------------------------------------------------------------------

mw_gpu_queue *mw_gpu_queue_new(mw_gpu_device *device, const char *label) {
    if (!device) return nullptr;
    auto q = std::make_unique<mw_gpu_queue>();
    q->device = device;
    q->label = label ? label : "";
    mw_gpu_queue *raw = q.get();
    // Started last, because the thread uses the queue at once and needs its fields in place.
    q->thread = std::thread([raw] { queue_thread(raw); });
    return q.release();
}

// Finishes the committed work before deleting the queue. It must not be called from a completed
// handler, since it joins the very thread that runs them.
void mw_gpu_queue_release(mw_gpu_queue *queue) {
    if (!queue) return;
    {
        std::unique_lock<std::mutex> lock(queue->m);
        // Set before the sleeper is notified, so that a thread waiting for a modelled end sees it
        // on waking and stops waiting.
        queue->closing.store(true);
        mw_sleeper_notify(&queue->device->sleeper);
        // Event waits are bounded, so the committed work ends; the bound here is a backstop.
        queue->cv.wait_for(lock, std::chrono::nanoseconds(kQueueDrainLimit),
                           [&] { return queue->pending.empty(); });
        // An empty pending list does not mean the last buffer is finished, because it is popped
        // before it runs. The join below covers that one, and any left over if the wait above
        // timed out.
        queue->stop = true;
    }
    queue->cv.notify_all();
    queue->thread.join();
    std::unique_ptr<mw_gpu_queue> owned(queue);
}

uint64_t mw_gpu_event_wait_timeouts(const mw_gpu_device *device) {
    return device ? device->event_timeouts.load() : 0;
}

// Applies to the next buffer the thread takes, which may be one that is already committed. Null or
// an empty text cancels a failure not yet used.
void mw_gpu_queue_fail_next(mw_gpu_queue *queue, const char *error) {
    if (!queue) return;
    std::lock_guard<std::mutex> lock(queue->m);
    queue->fail_next = error ? error : "";
}

// ---- command buffers ----------------------------------------------------------------------

mw_gpu_command_buffer *mw_gpu_command_buffer_new(mw_gpu_queue *queue) {
    // The exchange reads and clears the flag together, so one request refuses one buffer even when
    // several threads ask.
    if (!queue || queue->refuse_next_buffer.exchange(false)) return nullptr;
    auto cb = std::make_unique<mw_gpu_command_buffer>();
    // A plain pointer, not a reference: commit and wait go through it, so neither may be called
    // after the queue is released.
    cb->queue = queue;
    return cb.release();
}

void mw_gpu_command_buffer_retain(mw_gpu_command_buffer *cb) {
    if (cb) cb->refs.fetch_add(1);
}

void mw_gpu_command_buffer_release(mw_gpu_command_buffer *cb) {
    if (!drop(cb)) return;
    release_resources(cb); // never committed: nothing ran, no handler is called
    std::unique_ptr<mw_gpu_command_buffer> owned(cb);
}

void mw_gpu_dispatch_set_bytes(mw_gpu_dispatch *d, uint32_t index, const void *bytes,
                               uint32_t length) {
    // An index or length out of range leaves the dispatch unchanged, without an error.
    if (!d || index >= MW_GPU_MAX_BINDINGS || length > MW_GPU_MAX_BYTES) return;
    std::memcpy(d->bytes[index], bytes, length);
    d->bytes_length[index] = length;
    // The slot's buffer is cleared because the compute command prefers a buffer over bytes, and an
    // old one would hide the new data.
    d->buffers[index] = nullptr;
}

void mw_gpu_queue_fail_next_command_buffer(mw_gpu_queue *queue) {
    if (queue) queue->refuse_next_buffer.store(true);
}

int mw_gpu_encode_render(mw_gpu_command_buffer *cb, const mw_gpu_render *render) {
    if (committed(cb) || !render || !render->pipeline || !render->pipeline->fragment ||
        !render->target || render->bytes_length > MW_GPU_MAX_RENDER_BYTES)
        return -1;
    uint32_t vx = render->viewport[0], vy = render->viewport[1];
    uint32_t vw = render->viewport[2], vh = render->viewport[3];
    // A viewport without width or height means the whole target. It is resolved here so that the
    // cost and the command use the same final rectangle.
    if (vw == 0 || vh == 0) {
        vx = vy = 0;
        vw = render->target->data.width;
        vh = render->target->data.height;
    }
    if (!region_ok(render->target, vx, vy, vw, vh)) return -1;
    // The closure works on its own copy, so the caller may reuse its render struct after this
    // returns. It sits in a shared_ptr because std::function copies its closure, and the copies
    // can then share one struct.
    auto r = std::make_shared<mw_gpu_render>(*render);
    r->viewport[0] = vx;
    r->viewport[1] = vy;
    r->viewport[2] = vw;
    r->viewport[3] = vh;
    // The copied struct holds plain pointers. These references keep the objects alive until the
    // buffer is done, even if the caller releases them right after encoding.
    mw_gpu_pipeline_retain(r->pipeline);
    cb->pipelines.push_back(r->pipeline);
    mw_gpu_texture_retain(r->target);
    cb->textures.push_back(r->target);
    for (auto *t : r->textures)
        if (t) {
            mw_gpu_texture_retain(t);
            cb->textures.push_back(t);
        }
    cb->costs.push_back({MW_GPU_ENCODER_RENDER, uint64_t(vw) * vh});
    cb->commands.push_back([r](mw_gpu_device *device) -> const char * {
        mw_gpu_fragment_ctx ctx{};
        for (int i = 0; i < 2; ++i)
            ctx.textures[i] = r->textures[i] ? &r->textures[i]->data : nullptr;
        ctx.bytes = r->bytes;
        ctx.bytes_length = r->bytes_length;
        for (int i = 0; i < 4; ++i)
            ctx.viewport[i] = r->viewport[i];
        ctx.target = &r->target->data;
        ctx.variant = r->pipeline->variant;
        ctx.constants = r->pipeline->constants;
        const mw_gpu_fragment_fn fn = r->pipeline->fragment;
        const mw_gpu_fragment_row_fn span = r->pipeline->row;
        const uint32_t x0 = r->viewport[0], y0 = r->viewport[1], w = r->viewport[2];
        // One job per viewport row. The job refers to locals of this command, so run() has to
        // finish all rows before it returns.
        device->pool.run(r->viewport[3], [&](size_t row) {
            const uint32_t y = y0 + uint32_t(row);
            // The row function does columns x0 up to but not including x0 + w and returns true
            // when it has done them. On false the row is computed pixel by pixel below.
            if (span && span(ctx, y, x0, x0 + w)) return;
            for (uint32_t x = x0; x < x0 + w; ++x)
                mw_tex_write(ctx.target, x, y, fn(ctx, x, y));
        });
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_compute(mw_gpu_command_buffer *cb, const mw_gpu_dispatch *dispatch) {
    if (committed(cb) || !dispatch || !dispatch->pipeline || !dispatch->pipeline->fn) return -1;
    for (uint32_t i = 0; i < MW_GPU_MAX_BINDINGS; ++i) {
        const mw_gpu_buffer *b = dispatch->buffers[i];
        // An offset equal to the size is allowed and gives the kernel a length of 0. Everything is
        // checked before anything is retained, so a refusal leaves the command buffer unchanged.
        if (b && dispatch->buffer_offsets[i] > b->bytes.size()) return -1;
    }
    for (uint32_t i = 0; i < 3; ++i)
        if (dispatch->threads[i] == 0) return -1;
    auto d = std::make_shared<mw_gpu_dispatch>(*dispatch);
    mw_gpu_pipeline_retain(d->pipeline);
    cb->pipelines.push_back(d->pipeline);
    for (uint32_t i = 0; i < MW_GPU_MAX_BINDINGS; ++i) {
        if (d->textures[i]) {
            mw_gpu_texture_retain(d->textures[i]);
            cb->textures.push_back(d->textures[i]);
        }
        if (d->buffers[i]) {
            mw_gpu_buffer_retain(d->buffers[i]);
            cb->buffers.push_back(d->buffers[i]);
        }
    }
    // The pixel count is groups times threads per group: 10 x 8 x 1 groups of 32 x 32 x 1 threads
    // make 81,920. The first factor is widened so that the whole product is 64-bit.
    cb->costs.push_back({MW_GPU_ENCODER_COMPUTE, uint64_t(d->groups[0]) * d->groups[1] *
                                                     d->groups[2] * d->threads[0] * d->threads[1] *
                                                     d->threads[2]});
    cb->commands.push_back([d](mw_gpu_device *device) -> const char * {
        mw_gpu_kernel_ctx ctx{};
        for (uint32_t i = 0; i < MW_GPU_MAX_BINDINGS; ++i) {
            ctx.textures[i] = d->textures[i] ? &d->textures[i]->data : nullptr;
            // The length the kernel sees is what remains after the offset. Inline bytes count only
            // when the slot has no buffer.
            if (d->buffers[i]) {
                ctx.buffers[i] = d->buffers[i]->bytes.data() + d->buffer_offsets[i];
                ctx.buffer_lengths[i] = d->buffers[i]->bytes.size() - d->buffer_offsets[i];
            } else if (d->bytes_length[i]) {
                ctx.buffers[i] = d->bytes[i];
                ctx.buffer_lengths[i] = d->bytes_length[i];
            }
        }
        for (uint32_t i = 0; i < 3; ++i) {
            ctx.threads[i] = d->threads[i];
            ctx.groups[i] = d->groups[i];
        }
        ctx.variant = d->pipeline->variant;
        ctx.constants = d->pipeline->constants;
        const mw_gpu_kernel_fn fn = d->pipeline->fn;
        const size_t gx = d->groups[0], gy = d->groups[1], gz = d->groups[2];
        device->pool.run(gx * gy * gz, [&](size_t i) {
            // Turns the flat index back into a group position, x fastest. With gx = 4 and gy = 3,
            // index 17 gives x = 1, y = 4 % 3 = 1 and z = 17 / 12 = 1.
            fn(ctx, uint32_t(i % gx), uint32_t((i / gx) % gy), uint32_t(i / (gx * gy)));
        });
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_copy_texture(mw_gpu_command_buffer *cb, mw_gpu_texture *src, uint32_t sx,
                               uint32_t sy, uint32_t w, uint32_t h, mw_gpu_texture *dst,
                               uint32_t dx, uint32_t dy) {
    // Rows are copied as raw bytes, with no conversion, so both formats have to be the same.
    if (committed(cb) || !src || !dst || src->data.format != dst->data.format) return -1;
    if (!region_ok(src, sx, sy, w, h) || !region_ok(dst, dx, dy, w, h)) return -1;
    mw_gpu_texture_retain(src);
    mw_gpu_texture_retain(dst);
    cb->textures.push_back(src);
    cb->textures.push_back(dst);
    cb->costs.push_back({MW_GPU_ENCODER_BLIT, uint64_t(w) * h});
    cb->commands.push_back([=](mw_gpu_device *device) -> const char * {
        const size_t row = size_t(w) * src->data.texel_bytes;
        // Rows in the order that keeps an overlapping copy within one texture correct.
        const bool up = src == dst && dy > sy;
        device->pool.run(h, [&](size_t k) {
            const uint32_t j = uint32_t(up ? h - 1 - k : k);
            std::memmove(mw_gpu_detail::texel(&dst->data, dx, dy + j),
                         mw_gpu_detail::texel(&src->data, sx, sy + j), row);
        });
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_copy_buffer(mw_gpu_command_buffer *cb, mw_gpu_buffer *src, size_t src_offset,
                              mw_gpu_buffer *dst, size_t dst_offset, size_t length) {
    if (committed(cb) || !src || !dst) return -1;
    // The offset is tested first, so the subtraction cannot go below zero. Adding offset and
    // length instead could wrap and let a huge length through.
    if (src_offset > src->bytes.size() || length > src->bytes.size() - src_offset) return -1;
    if (dst_offset > dst->bytes.size() || length > dst->bytes.size() - dst_offset) return -1;
    mw_gpu_buffer_retain(src);
    mw_gpu_buffer_retain(dst);
    cb->buffers.push_back(src);
    cb->buffers.push_back(dst);
    // Buffers have no pixels, so four bytes count as one: 4096 bytes cost as much as 1024 pixels.
    cb->costs.push_back({MW_GPU_ENCODER_BLIT, uint64_t(length) / 4});
    cb->commands.push_back([=](mw_gpu_device *device) -> const char * {
        constexpr size_t kPiece = 1 << 20;
        // Rounded up so the tail gets a piece of its own: 2.5 MiB makes three pieces, the last of
        // 0.5 MiB. A length of 0 makes none.
        const size_t pieces = (length + kPiece - 1) / kPiece;
        device->pool.run(pieces, [&](size_t i) {
            const size_t at = i * kPiece, n = std::min(kPiece, length - at);
            std::memmove(dst->bytes.data() + dst_offset + at, src->bytes.data() + src_offset + at,
                         n);
        });
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_copy_texture_to_buffer(mw_gpu_command_buffer *cb, mw_gpu_texture *src,
                                         uint32_t sx, uint32_t sy, uint32_t w, uint32_t h,
                                         mw_gpu_buffer *dst, size_t offset, size_t bytes_per_row) {
    if (committed(cb) || !region_ok(src, sx, sy, w, h) || !dst) return -1;
    const size_t row = size_t(w) * src->data.texel_bytes;
    // The last row needs only its texels, not a full stride: 3 rows of 200 bytes at a stride of
    // 256 take 2 x 256 + 200 = 712 bytes. h - 1 cannot wrap because region_ok() has refused an
    // empty region.
    if (bytes_per_row < row || offset > dst->bytes.size() ||
        (h - 1) * bytes_per_row + row > dst->bytes.size() - offset)
        return -1;
    mw_gpu_texture_retain(src);
    mw_gpu_buffer_retain(dst);
    cb->textures.push_back(src);
    cb->buffers.push_back(dst);
    cb->costs.push_back({MW_GPU_ENCODER_BLIT, uint64_t(w) * h});
    cb->commands.push_back([=](mw_gpu_device *) -> const char * {
        for (uint32_t j = 0; j < h; ++j)
            std::memcpy(dst->bytes.data() + offset + j * bytes_per_row,
                        mw_gpu_detail::texel(&src->data, sx, sy + j), row);
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_fill_buffer(mw_gpu_command_buffer *cb, mw_gpu_buffer *dst, size_t offset,
                              size_t length, uint8_t value) {
    if (committed(cb) || !dst || offset > dst->bytes.size() || length > dst->bytes.size() - offset)
        return -1;
    mw_gpu_buffer_retain(dst);
    cb->buffers.push_back(dst);
    cb->costs.push_back({MW_GPU_ENCODER_BLIT, uint64_t(length) / 4});
    cb->commands.push_back([=](mw_gpu_device *) -> const char * {
        std::memset(dst->bytes.data() + offset, value, length);
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_wait_event(mw_gpu_command_buffer *cb, mw_gpu_event *event, uint64_t value) {
    if (committed(cb) || !event) return -1;
    event_retain(event);
    cb->events.push_back(event);
    // The event in the entry tells execute() to take the time of the signal rather than add a
    // cost.
    cb->costs.push_back({-1, 0, event, value});
    cb->commands.push_back([=](mw_gpu_device *device) -> const char * {
        // Blocks the queue's thread, so the buffers behind this one wait as well. The limit keeps
        // a signal that never comes from stopping the queue for good; the buffer then ends in
        // error.
        if (mw_gpu_event_wait(event, value, device->event_limit) != 0) {
            device->event_timeouts.fetch_add(1);
            return "shared event wait timed out";
        }
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_signal_event(mw_gpu_command_buffer *cb, mw_gpu_event *event, uint64_t value) {
    if (committed(cb) || !event) return -1;
    event_retain(event);
    cb->events.push_back(event);
    // An entry without kind or event costs nothing, so the signal carries the modelled time
    // reached at its place in the buffer.
    cb->costs.push_back({});
    cb->commands.push_back([=](mw_gpu_device *) -> const char * {
        signal_at(event, value, t_exec_ns);
        return nullptr;
    });
    return 0;
}

int mw_gpu_encode_timestamp(mw_gpu_command_buffer *cb, mw_gpu_buffer *samples, uint32_t index) {
    // Samples are 8 bytes each, so index 3 needs a buffer of at least 32 bytes. The sum is made in
    // 64 bits so that the largest index does not wrap.
    if (committed(cb) || !samples || (uint64_t(index) + 1) * 8 > samples->bytes.size()) return -1;
    mw_gpu_buffer_retain(samples);
    cb->buffers.push_back(samples);
    cb->costs.push_back({});
    cb->commands.push_back([=](mw_gpu_device *) -> const char * {
        const uint64_t now = uint64_t(t_exec_ns);
        std::memcpy(samples->bytes.data() + size_t(index) * 8, &now, 8);
        return nullptr;
    });
    return 0;
}

// Charges the model for pixels without doing any work. On a device without a cost model it has no
// effect on time.
int mw_gpu_encode_modelled(mw_gpu_command_buffer *cb, mw_gpu_encoder_kind kind, uint64_t pixels) {
    if (committed(cb) || kind > MW_GPU_ENCODER_RENDER) return -1;
    cb->costs.push_back({int(kind), pixels});
    // The empty command keeps commands and costs the same length.
    cb->commands.push_back([](mw_gpu_device *) -> const char * { return nullptr; });
    return 0;
}

int mw_gpu_add_completed_handler(mw_gpu_command_buffer *cb, mw_gpu_handler handler) {
    if (committed(cb) || !handler) return -1;
    cb->handlers.push_back(std::move(handler));
    return 0;
}

int mw_gpu_commit(mw_gpu_command_buffer *cb) {
    if (committed(cb)) return -1;
    // Closes the buffer before the queue can see it, so a second commit or a late encode is
    // refused.
    cb->status.store(MW_GPU_STATUS_COMMITTED);
    mw_gpu_command_buffer_retain(cb); // the queue's reference, dropped after the handlers
    mw_gpu_queue *q = cb->queue;
    // Has to be set before the push, since the queue's thread may start the buffer at once and
    // reads it as the earliest start.
    cb->commit_ns = q->device->now();
    {
        std::lock_guard<std::mutex> lock(q->m);
        if (q->device->modelled && !q->holding) {
            // Taken before the buffer is pushed and only if the queue has no hold yet.
            // queue_thread() gives it back when it finds nothing pending.
            q->holding = true;
            mw_sleeper_hold(&q->device->sleeper);
        }
        q->pending.push_back(cb);
    }
    q->cv.notify_all();
    return 0;
}

int mw_gpu_wait_until_completed(mw_gpu_command_buffer *cb, int64_t timeout_ns) {
    // A buffer that was not committed would never finish, so it is refused instead of using up the
    // timeout. Null passes the first test as "committed" and needs the second.
    if (!committed(cb) || !cb) return -1;
    mw_gpu_device *device = cb->queue->device;
    if (device->modelled && !device->own_clock_unslept) {
        // A modelled end comes with the device's clock: wait in its time through its sleeper,
        // which on a simulation's driving thread moves that clock instead of waiting for it.
        auto finished = [](void *arg) {
            auto *c = static_cast<mw_gpu_command_buffer *>(arg);
            std::lock_guard<std::mutex> lock(c->m);
            return c->finished;
        };
        const int64_t now = device->now();
        const int64_t timeout = std::max<int64_t>(0, timeout_ns);
        // Stops at the largest value instead of overflowing: with now = 10 and a timeout of
        // INT64_MAX, the deadline is INT64_MAX.
        const int64_t deadline = now > INT64_MAX - timeout ? INT64_MAX : now + timeout;
        mw_sleeper_wait(&device->sleeper, deadline, finished, cb, 0);
        // The state itself decides, not the sleeper's answer, so a buffer that finished right at
        // the deadline still counts as done.
        return finished(cb) ? 0 : -1;
    }
    // Without a cost model, or with a clock that has no sleeper, the timeout is in real time.
    std::unique_lock<std::mutex> lock(cb->m);
    return cb->cv.wait_for(lock, std::chrono::nanoseconds(std::max<int64_t>(0, timeout_ns)),
                           [&] { return cb->finished; })
               ? 0
               : -1;
}

mw_gpu_status mw_gpu_command_buffer_status(const mw_gpu_command_buffer *cb) {
    return cb ? mw_gpu_status(cb->status.load()) : MW_GPU_STATUS_NOT_ENQUEUED;
}

const char *mw_gpu_command_buffer_error(const mw_gpu_command_buffer *cb) {
    if (!cb || cb->status.load() != MW_GPU_STATUS_ERROR) return nullptr;
    std::lock_guard<std::mutex> lock(cb->m);
    // Points into the command buffer, so it is valid only while the caller holds a reference. The
    // text no longer changes once the status is ERROR.
    return cb->error.c_str();
}

double mw_gpu_gpu_start_time(const mw_gpu_command_buffer *cb) {
    // start is a plain double written by the queue's thread before it stores the final status, so
    // the status must be read first. The comparison relies on unfinished states being numbered
    // below COMPLETED.
    return cb && cb->status.load() >= MW_GPU_STATUS_COMPLETED ? cb->start : 0;
}

double mw_gpu_gpu_end_time(const mw_gpu_command_buffer *cb) {
    return cb && cb->status.load() >= MW_GPU_STATUS_COMPLETED ? cb->end : 0;
}
