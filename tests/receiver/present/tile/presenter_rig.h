// A tile presenter on the display simulator: packets go in through the intake as the
// dispatcher gives them, the simulated panel flips, and the flipped pixels come back out.
#pragma once

#include "platform/display/display_sim.h"
#include "receiver/present/tile_present.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture_model.h"

#include <map>
#include <string>

namespace presenttest {

constexpr int64_t kMs = MW_NS_PER_MS;
using Env = std::map<std::string, std::string>;

struct Rig {
    // prepare (may be null) sees the simulator's GPU device before the presenter is made.
    explicit Rig(std::map<std::string, std::string> env = {}, mw_display_sim_options o = {},
                 void (*prepare)(mw_gpu_device *device) = nullptr);
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    int take(const tilestream::Packet &packet);
    void run_ms(int64_t ms);
    std::string log_text();
    // The largest code difference between the panel's last flip and the model (UINT32_MAX when
    // nothing flipped or the size differs), with the first difference in `where`; `out` is the
    // output colour the model's codes are taken with.
    uint32_t compare_flipped(const tilestream::PictureModel &model, std::string *where,
                             const tilestream::OutputColour &out = {});
    uint64_t flips() const;

    std::map<std::string, std::string> env;
    std::string home;
    mw_display_sim *sim = nullptr;
    mw_tile_presenter *presenter = nullptr;
    FILE *log = nullptr;
};

} // namespace presenttest
