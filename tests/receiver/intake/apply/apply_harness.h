// A batch apply on a processor GPU with a recording ready path, and the comparison of its
// frame texture with the reference model of the picture.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_apply.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture_model.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace applytest {

// The presenter's side as the tests see it: every call is recorded; the ready path commits.
struct Recorder {
    std::mutex m;
    std::vector<mw_gpu_command_buffer *> committed;
    std::vector<uint32_t> ready_sequences;
    std::vector<std::string> trace;
    std::vector<std::string> drawables;
    std::vector<int> colour_spaces;
    int quiesces = 0;
    int quiesce_dones = 0;
    bool quiesce_fails = false; // the quiesce answers -1, as when a GPU wait runs out
    bool quiet = false;         // between a successful quiesce and its done
    int planning_resets = 0;
    bool trace_on = false;

    mw_tile_present_ops ops();
    // Waits for every committed command buffer; false when one did not complete in time.
    bool settle();
    ~Recorder();
};

struct Apply {
    // pool_copies: -1 for the frame textures of the presenter, else the pool profile with
    // that copy mode (0 compute, 1 blit, 2 hybrid).
    explicit Apply(uint32_t threads = 2, int scroll_copy = 0, bool residual = false,
                   bool trace = false, int pool_copies = -1, bool pool_motion = false);
    ~Apply();
    Apply(const Apply &) = delete;
    Apply &operator=(const Apply &) = delete;

    // Takes the packet as the dispatcher gives it, then waits for the GPU.
    int take(const tilestream::Packet &p);
    std::string log_text();

    mw_gpu_device *device = nullptr;
    mw_gpu_queue *queue = nullptr;
    mw_dispatch *dispatch = nullptr;
    mw_tile_intake *intake = nullptr;
    Recorder recorder;
    FILE *log = nullptr;
};

// Every pixel of the frame texture against the model: the largest code difference found
// (0 means pixel-exact), with the first difference above `tolerance` described in `where`.
uint32_t compare(const Apply &a, const tilestream::PictureModel &model, uint32_t tolerance,
                 std::string *where, const tilestream::OutputColour &out = {});

} // namespace applytest
