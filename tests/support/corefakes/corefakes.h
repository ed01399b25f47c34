// Recording neighbours for the receiver core: presenter and frame store, decoders and sound,
// display, input, windows with the pairing card, and upkeep. Every call is appended, in order,
// to one trace ("presenter.take_clock_offset", "windows.paircard_show_code"), and the answers
// come from the public fields. One CoreFakes at a time (the tables are plain functions).
#pragma once

#include "receiver/base/neighbour_ops.h"
#include "receiver/input/local_keys.h"

#include <mutex>
#include <string>
#include <vector>

namespace corefakes {

class CoreFakes {
  public:
    CoreFakes();
    ~CoreFakes();
    CoreFakes(const CoreFakes &) = delete;
    CoreFakes &operator=(const CoreFakes &) = delete;

    // All six tables; without_presenter leaves the presenter table out.
    mw_neighbours neighbours(bool with_presenter = true) const;
    void *presenter() { return &presenter_token_; }
    void *display() { return &display_token_; }
    void *input() { return &input_token_; }

    std::vector<std::string> trace() const;
    void clear();
    // Index of the first entry equal to call at or after `from`, or -1.
    int find(const std::string &call, int from = 0) const;
    int count(const std::string &call) const;
    void record(const std::string &call);

    // Answers.
    mw_disp_info info{};
    std::string computer_name = "Studio iMac";
    bool hevc = true, volume_ok = true, pink = true, hardware_cursor = false;
    // The Mac's cursor over the picture: the predictor drives it, smoothing is in force (the
    // smoother then takes every place), the local pointer lets the Mac's place apply.
    bool predictor_drives = false, smoothing = false, mac_position_applies = true;
    bool reduce_motion = false;
    bool deep = true, near_copies = true;
    bool counts_full_screen = false; // the picture window counts as full screen
    int kept_screens = 2;
    bool warmth_wanted = false, picture_ready = true;
    double headroom = 1.0;
    bool pq = false, night_shift = true, night_shift_strength = true, true_tone = false;
    bool als_settable = true, corvex = false, corvex_scheme = false, updater = false;
    std::string corvex_version = "";
    std::string uuid = "00000000-0000-0000-0000-000000000001";
    bool may_listen = true, accessibility = true, watch_offered = false, watch_holds = false;
    bool watch_lease = false, visiting = false, mode_admits = true, trackpad_takes = false;
    bool trackpad_hello = false, visit_valid = true;
    int visit_outcome = 0;
    bool paircard_shown = false, keep_ready = true, watch_local_hold = false;
    mw_watch_local_requests hold_record{}; // what the watch-local hold keeps
    bool share_input = true; // the user lets the Mac use this machine's keyboard and mouse
    bool take_device_move = false, standby_dark = true, active_space = true;
    double brightness = 0.8;
    int als = 1;                                       // 1 on, 0 off, -1 unknown
    int scroll_copy_answer = -1, residual_answer = -1; // -1: echo the mode asked for
    mw_tile_timing_report report{};
    mw_video_stats video{};
    bool has_present_stats = false;
    mw_tile_present_stats present_stats{};
    std::string status_json = "{}"; // empty: the presenter cannot write it
    // The last measurement the presenter was asked for.
    mw_tile_probe_done_fn probe_done = nullptr;
    void *probe_job = nullptr;
    double probe_deadline_s = 0;
    int night_shift_on = 0, true_tone_on = 0; // 1 on, 0 off, -1 unknown
    double night_strength = 0;
    bool pink_on = false, output_changed = false;
    std::string pink_profile;
    int updater_state = 0, helper_state = 2;
    // The output volume and mute the media table reads and sets.
    double volume = 0.5;
    int muted = 0;
    // The frame store's warmth pipelines; Night Shift's switch answers (not 0: the switch
    // fails and the state stays).
    bool warmth_ready = false;
    int night_set_rc = 0;
    // Entries of the picture window's key queue, taken oldest first.
    std::vector<mw_local_key_event> window_input;

  private:
    int presenter_token_ = 0, display_token_ = 0, input_token_ = 0;
    mutable std::mutex lock_;
    std::vector<std::string> trace_;
};

// The CoreFakes in use (set by its constructor).
CoreFakes *current();

} // namespace corefakes
