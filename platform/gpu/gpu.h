// GPU layer: the subset of Metal the receiver uses, run on the processor.
//
// Buffers and 2D textures live in ordinary memory; command queues execute their committed
// command buffers in commit order on a thread of their own; compute dispatches run kernels
// (C++ functions registered under their shader names) over a thread pool sized to the machine.
// Every committed command buffer calls its completed handlers exactly once, also when it fails.
// Texel reads outside a texture give 0 and writes outside it are dropped, as on the GPU.
//
// Objects are reference counted: *_new answers one reference, mw_gpu_*_release drops it, and
// a committed command buffer holds its own references until its handlers have run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock/clock.h"

struct mw_gpu_device;
struct mw_gpu_buffer;
struct mw_gpu_texture;
struct mw_gpu_queue;
struct mw_gpu_command_buffer;
struct mw_gpu_event;
struct mw_gpu_library;
struct mw_gpu_pipeline;
struct mw_gpu_kernel_ctx;
struct mw_gpu_fragment_ctx;
struct mw_float4;
struct mw_shared_block;

// Pixel formats, numbered as Metal numbers them.
enum mw_gpu_format : uint32_t {
    MW_GPU_R8_UNORM = 10,
    MW_GPU_RG8_UNORM = 30,
    MW_GPU_R32_UINT = 53,
    MW_GPU_BGRA8_UNORM = 80,
    MW_GPU_BGR10A2_UNORM = 94,
    MW_GPU_RGBA16_UNORM = 110,
    MW_GPU_RGBA32_FLOAT = 125,
};

enum mw_gpu_storage : uint32_t { MW_GPU_STORAGE_SHARED = 0, MW_GPU_STORAGE_PRIVATE = 2 };

enum mw_gpu_status : uint32_t {
    MW_GPU_STATUS_NOT_ENQUEUED = 0,
    MW_GPU_STATUS_COMMITTED = 2,
    MW_GPU_STATUS_SCHEDULED = 3,
    MW_GPU_STATUS_COMPLETED = 4,
    MW_GPU_STATUS_ERROR = 5,
};

// Encoder kinds, numbered as the stage trace numbers them.
enum mw_gpu_encoder_kind : uint32_t {
    MW_GPU_ENCODER_COMPUTE = 0,
    MW_GPU_ENCODER_BLIT = 1,
    MW_GPU_ENCODER_RENDER = 2,
};

// Cost model: with one, GPU times are modelled on the device clock instead of measured. A
// command buffer starts at max(its commit, the queue's previous end, the time each value it
// waits for was signalled) and ends cost later; its completed handlers run once the device
// clock reaches the end (plus the completion delay). Timestamps give the modelled time at
// their place in the command buffer.
struct mw_gpu_cost_model {
    int64_t per_command_buffer_ns = 0;
    double blit_ns_per_pixel = 0;    // copies and fills (a buffer pixel is 4 bytes)
    double compute_ns_per_pixel = 0; // one pixel a thread
    double render_ns_per_pixel = 0;  // declared with mw_gpu_encode_modelled
    int64_t completion_delay_ns = 0;
};

struct mw_gpu_device_options {
    uint32_t threads = 0;                 // 0: one a processor
    uint64_t recommended_working_set = 0; // 0: 1.5 GiB
    int64_t event_wait_limit_ns = 0;      // a GPU-side event wait fails after this; 0: 5 s
    // Device time source for GPU start/end times and timestamps; null: the real monotonic
    // clock. Copied at creation; what it points into must outlive the device.
    const mw_clock *clock = nullptr;
    const mw_gpu_cost_model *cost = nullptr; // copied; null: times are measured
    // How queue threads wait for a modelled end; null: the real sleeper. Copied.
    const mw_sleeper *sleeper = nullptr;
};

mw_gpu_device *mw_gpu_device_create(const mw_gpu_device_options *options);
void mw_gpu_device_destroy(mw_gpu_device *device);
uint32_t mw_gpu_device_threads(const mw_gpu_device *device);
// The device's name ("CPU " and the processor's brand) and registry identifier (from a hash
// of the brand and the device's thread count), as the self-check cache records them.
std::string mw_gpu_device_name(const mw_gpu_device *device);
// The name the system's default device has, without making one (it would run on the processor
// like every device here, so this is the name any device reports).
std::string mw_gpu_default_device_name();
uint64_t mw_gpu_device_registry_id(const mw_gpu_device *device);
uint64_t mw_gpu_recommended_working_set(const mw_gpu_device *device);
void mw_gpu_set_recommended_working_set(mw_gpu_device *device, uint64_t bytes);
// Bytes of every live buffer and texture of the device.
uint64_t mw_gpu_allocated_size(const mw_gpu_device *device);
// Test hook: while on, every buffer and texture allocation fails.
void mw_gpu_fail_allocations(mw_gpu_device *device, bool on);
// hasUnifiedMemory: the processor device shares its memory with the processor, so true unless
// a test says no (the hook lets a test take the path of a device with memory of its own).
bool mw_gpu_device_unified_memory(const mw_gpu_device *device);
void mw_gpu_set_device_unified_memory(mw_gpu_device *device, bool on);
// A number unique to the device for the life of the process (never reused, unlike an address).
uint64_t mw_gpu_device_serial(const mw_gpu_device *device);

// The device clock, in nanoseconds.
int64_t mw_gpu_device_now_ns(const mw_gpu_device *device);
// sampleTimestamps: the processor and GPU clocks read together. Both are the device clock
// here, so the mapping between them is the identity.
void mw_gpu_sample_timestamps(const mw_gpu_device *device, uint64_t *cpu_ns, uint64_t *gpu_ns);

// Counter sampling: where timestamps can be sampled. Everything is supported unless a test
// says no.
enum mw_gpu_sampling_point : uint32_t {
    MW_GPU_SAMPLING_AT_STAGE = 0,
    MW_GPU_SAMPLING_AT_DRAW = 1,
    MW_GPU_SAMPLING_AT_DISPATCH = 2,
    MW_GPU_SAMPLING_AT_BLIT = 3,
    MW_GPU_SAMPLING_AT_TILE = 4,
};
bool mw_gpu_supports_counter_sampling(const mw_gpu_device *device, mw_gpu_sampling_point point);
void mw_gpu_set_counter_sampling(mw_gpu_device *device, mw_gpu_sampling_point point, bool on);
// Whether the device has the common timestamp counter set (test hook to remove it).
bool mw_gpu_has_timestamp_counter(const mw_gpu_device *device);
void mw_gpu_set_timestamp_counter(mw_gpu_device *device, bool on);

// Buffers. Contents are readable and writable by the processor for shared storage only.
mw_gpu_buffer *mw_gpu_buffer_new(mw_gpu_device *device, size_t length, mw_gpu_storage storage);
void mw_gpu_buffer_retain(mw_gpu_buffer *buffer);
void mw_gpu_buffer_release(mw_gpu_buffer *buffer);
void *mw_gpu_buffer_contents(mw_gpu_buffer *buffer); // nullptr for private storage
size_t mw_gpu_buffer_length(const mw_gpu_buffer *buffer);

// Textures (2D, one level).
mw_gpu_texture *mw_gpu_texture_new(mw_gpu_device *device, mw_gpu_format format, uint32_t width,
                                   uint32_t height, mw_gpu_storage storage);
// The same in memory another process may map (a window's X server reading a drawable where it
// lies); nullptr when there is no such memory. Counted in the allocated size like any texture.
mw_gpu_texture *mw_gpu_texture_new_shareable(mw_gpu_device *device, mw_gpu_format format,
                                             uint32_t width, uint32_t height);
// The shared memory a texture's texels lie in (rows of width x texel size from its start), null
// for a texture in private memory.
std::shared_ptr<const mw_shared_block> mw_gpu_texture_shared_block(const mw_gpu_texture *texture);
// A texture over memory the caller lends (a decoded picture's plane), without a copy: `keep`
// is held until the texture's last reference goes, then `release(keep)` runs. The memory is
// not counted in the device's allocated size. nullptr for a pitch below width x texel size.
mw_gpu_texture *mw_gpu_texture_wrap(mw_gpu_device *device, mw_gpu_format format, uint32_t width,
                                    uint32_t height, void *bytes, size_t bytes_per_row,
                                    void (*release)(void *keep), void *keep);
void mw_gpu_texture_retain(mw_gpu_texture *texture);
void mw_gpu_texture_release(mw_gpu_texture *texture);
uint32_t mw_gpu_texture_width(const mw_gpu_texture *texture);
uint32_t mw_gpu_texture_height(const mw_gpu_texture *texture);
mw_gpu_format mw_gpu_texture_format(const mw_gpu_texture *texture);
uint32_t mw_gpu_format_bytes(mw_gpu_format format); // bytes a texel, 0 for an unknown format
// Processor access to a region (replaceRegion / getBytes). -1 for a region outside the
// texture or a too small row pitch. Reading back a private texture is allowed here so that
// tests can look at what the kernels wrote; the receiver itself reads through blits.
int mw_gpu_texture_write(mw_gpu_texture *texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         const void *bytes, size_t bytes_per_row);
int mw_gpu_texture_read(const mw_gpu_texture *texture, uint32_t x, uint32_t y, uint32_t w,
                        uint32_t h, void *bytes, size_t bytes_per_row);
// The processor's own view of the texels (rows *bytes_per_row apart), valid while the texture
// lives: for a reader that keeps every writer away while it reads (a window scanning out a
// flipped drawable), where a read-back would copy only because the processor is the GPU.
// nullptr without a texture.
const uint8_t *mw_gpu_texture_texels(const mw_gpu_texture *texture, size_t *bytes_per_row);

// Shared events: a 64-bit value that only grows.
mw_gpu_event *mw_gpu_event_new(mw_gpu_device *device);
void mw_gpu_event_release(mw_gpu_event *event);
uint64_t mw_gpu_event_value(const mw_gpu_event *event);
void mw_gpu_event_signal(mw_gpu_event *event, uint64_t value); // from the processor
// 0 once the value is reached, -1 when the timeout passed first.
int mw_gpu_event_wait(mw_gpu_event *event, uint64_t value, int64_t timeout_ns);

// Kernels. A kernel runs one threadgroup a call; `group` is the threadgroup's position in the
// grid and ctx gives the bindings, the threadgroup size and the function constants.
using mw_gpu_kernel_fn = void (*)(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy,
                                  uint32_t gz);
// A fragment function of a render pipeline: the colour of target pixel (x, y), whose centre is
// at (x + 0.5, y + 0.5); the encoder stores it with the target format's rule.
using mw_gpu_fragment_fn = mw_float4 (*)(const mw_gpu_fragment_ctx &ctx, uint32_t x, uint32_t y);
// Optional span form of a fragment function: writes target pixels x0..x1-1 of row y itself,
// with exactly the bits the per-pixel function would store, and answers true; false leaves the
// row to the per-pixel function. It lets a function skip work the bindings make constant.
using mw_gpu_fragment_row_fn = bool (*)(const mw_gpu_fragment_ctx &ctx, uint32_t y, uint32_t x0,
                                        uint32_t x1);
struct mw_gpu_function {
    const char *name;
    mw_gpu_kernel_fn fn;
    uint32_t variant; // fixed per source: lets one C++ kernel serve several shader sources
    mw_gpu_fragment_fn fragment = nullptr; // set (and fn null) for a render pipeline's function
    mw_gpu_fragment_row_fn row = nullptr;  // optional, with fragment
};
// Registers a shader source with the functions it defines (the table must outlive the device).
int mw_gpu_register_source(mw_gpu_device *device, const char *source,
                           const mw_gpu_function *functions, size_t count);
// Test hook: compiling this source fails with the error text (nullptr clears it).
void mw_gpu_fail_source(mw_gpu_device *device, const char *source, const char *error);

// "Compiles" a source: nullptr with *error set when it is unknown or set to fail.
mw_gpu_library *mw_gpu_library_new(mw_gpu_device *device, const char *source, const char **error);
void mw_gpu_library_release(mw_gpu_library *library);

inline constexpr size_t MW_GPU_MAX_CONSTANTS = 8;
struct mw_gpu_constants {
    uint32_t count = 0;
    uint32_t index[MW_GPU_MAX_CONSTANTS] = {};
    int32_t value[MW_GPU_MAX_CONSTANTS] = {};
    // Float function constants (a render pipeline's fragment reads index 0).
    uint32_t float_count = 0;
    uint32_t float_index[MW_GPU_MAX_CONSTANTS] = {};
    float float_value[MW_GPU_MAX_CONSTANTS] = {};
};
// nullptr when the library has no such function.
mw_gpu_pipeline *mw_gpu_pipeline_new(mw_gpu_library *library, const char *function,
                                     const mw_gpu_constants *constants);
void mw_gpu_pipeline_retain(mw_gpu_pipeline *pipeline);
void mw_gpu_pipeline_release(mw_gpu_pipeline *pipeline);
uint32_t mw_gpu_pipeline_max_threads(const mw_gpu_pipeline *pipeline); // 1024

// Command queues and buffers.
mw_gpu_queue *mw_gpu_queue_new(mw_gpu_device *device, const char *label);
// Waits (bounded) for the queue's committed work, then stops its thread.
void mw_gpu_queue_release(mw_gpu_queue *queue);
// GPU-side event waits that ran out the device's limit: work that waited for a value nobody
// signalled.
uint64_t mw_gpu_event_wait_timeouts(const mw_gpu_device *device);
// Test hook: the next command buffer committed on the queue fails with this text instead of
// running; its handlers are still called.
void mw_gpu_queue_fail_next(mw_gpu_queue *queue, const char *error);

mw_gpu_command_buffer *mw_gpu_command_buffer_new(mw_gpu_queue *queue);
void mw_gpu_command_buffer_retain(mw_gpu_command_buffer *cb);
void mw_gpu_command_buffer_release(mw_gpu_command_buffer *cb);

inline constexpr uint32_t MW_GPU_MAX_BINDINGS = 8;
inline constexpr uint32_t MW_GPU_MAX_BYTES = 64;
struct mw_gpu_dispatch {
    mw_gpu_pipeline *pipeline = nullptr;
    mw_gpu_texture *textures[MW_GPU_MAX_BINDINGS] = {};
    mw_gpu_buffer *buffers[MW_GPU_MAX_BINDINGS] = {};
    size_t buffer_offsets[MW_GPU_MAX_BINDINGS] = {};
    // setBytes: small constant data copied at encode time; a slot used here has no buffer.
    uint8_t bytes[MW_GPU_MAX_BINDINGS][MW_GPU_MAX_BYTES] = {};
    uint32_t bytes_length[MW_GPU_MAX_BINDINGS] = {};
    uint32_t groups[3] = {1, 1, 1};
    uint32_t threads[3] = {1, 1, 1}; // threads per threadgroup
};
// Copies `length` bytes (at most MW_GPU_MAX_BYTES) as constant data for buffer slot `index`.
void mw_gpu_dispatch_set_bytes(mw_gpu_dispatch *d, uint32_t index, const void *bytes,
                               uint32_t length);

// Encoding; -1 for a bad argument or a command buffer that was already committed.
int mw_gpu_encode_compute(mw_gpu_command_buffer *cb, const mw_gpu_dispatch *dispatch);
int mw_gpu_encode_copy_texture(mw_gpu_command_buffer *cb, mw_gpu_texture *src, uint32_t sx,
                               uint32_t sy, uint32_t w, uint32_t h, mw_gpu_texture *dst,
                               uint32_t dx, uint32_t dy);
int mw_gpu_encode_copy_buffer(mw_gpu_command_buffer *cb, mw_gpu_buffer *src, size_t src_offset,
                              mw_gpu_buffer *dst, size_t dst_offset, size_t length);
int mw_gpu_encode_copy_texture_to_buffer(mw_gpu_command_buffer *cb, mw_gpu_texture *src,
                                         uint32_t sx, uint32_t sy, uint32_t w, uint32_t h,
                                         mw_gpu_buffer *dst, size_t offset, size_t bytes_per_row);
int mw_gpu_encode_fill_buffer(mw_gpu_command_buffer *cb, mw_gpu_buffer *dst, size_t offset,
                              size_t length, uint8_t value);
int mw_gpu_encode_wait_event(mw_gpu_command_buffer *cb, mw_gpu_event *event, uint64_t value);
int mw_gpu_encode_signal_event(mw_gpu_command_buffer *cb, mw_gpu_event *event, uint64_t value);
// Writes the GPU clock (ns) as a u64 into the buffer at index when the command runs.
int mw_gpu_encode_timestamp(mw_gpu_command_buffer *cb, mw_gpu_buffer *samples, uint32_t index);

// A render pass of one full-target triangle: the pipeline's fragment function runs once for each
// pixel of the viewport (the whole target when its width is 0) over the thread pool; the target
// is not loaded first (load action don't-care: pixels outside the viewport keep what they had).
// Fragment textures 0-1 and up to 4 KiB of fragment constant data (setFragmentBytes). No general
// rasterizer.
inline constexpr uint32_t MW_GPU_MAX_RENDER_BYTES = 4096;
struct mw_gpu_render {
    mw_gpu_pipeline *pipeline = nullptr; // made from a fragment function
    mw_gpu_texture *target = nullptr;
    uint32_t viewport[4] = {0, 0, 0, 0}; // x, y, width, height
    mw_gpu_texture *textures[2] = {};
    uint8_t bytes[MW_GPU_MAX_RENDER_BYTES] = {};
    uint32_t bytes_length = 0;
};
int mw_gpu_encode_render(mw_gpu_command_buffer *cb, const mw_gpu_render *render);
// Test hook: the next mw_gpu_command_buffer_new on this queue gives none.
void mw_gpu_queue_fail_next_command_buffer(mw_gpu_queue *queue);

// Declares encoder work the processor does not run here (a render pass drawn elsewhere), so
// the cost model counts it: `pixels` of the kind's cost.
int mw_gpu_encode_modelled(mw_gpu_command_buffer *cb, mw_gpu_encoder_kind kind, uint64_t pixels);

using mw_gpu_handler = std::function<void(mw_gpu_command_buffer *cb)>;
int mw_gpu_add_completed_handler(mw_gpu_command_buffer *cb, mw_gpu_handler handler);
int mw_gpu_commit(mw_gpu_command_buffer *cb);
// 0 once the command buffer completed or failed, -1 when the timeout passed first (or it was
// never committed).
int mw_gpu_wait_until_completed(mw_gpu_command_buffer *cb, int64_t timeout_ns);
mw_gpu_status mw_gpu_command_buffer_status(const mw_gpu_command_buffer *cb);
const char *mw_gpu_command_buffer_error(const mw_gpu_command_buffer *cb); // nullptr unless failed
double mw_gpu_gpu_start_time(const mw_gpu_command_buffer *cb);            // seconds, device clock
double mw_gpu_gpu_end_time(const mw_gpu_command_buffer *cb);
