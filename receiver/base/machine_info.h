// The description of the machine the receiver runs on: a one-line summary (start-up log and
// "--features"), the "capability" object of the display profile and its panel members.
#pragma once

#include <cstddef>
#include <cstdint>

// Texts are empty and numbers -1 when unknown, unless said otherwise.
struct mw_sysinfo {
    char model[64];
    char os_version[32];
    char cpu[96];
    int cores_physical;
    int cores_logical;
    int aes;            // 1, 0, -1 unknown
    int avx2;           // 1, 0, -1 unknown or not applicable
    uint64_t mem_bytes; // 0 when unknown
    char gpu_name[96];
    uint64_t gpu_mem_bytes; // 0 when unknown
    int gpu_unified;        // 1, 0, -1 unknown
    int hevc_hw;            // 1 or 0
    int h264_hw;            // 1 or 0
};

// What the graphics, video and display layers know about this machine. The program installs
// them at start; until then there is no GPU, no hardware decoding and no display colour space.
struct mw_machine_probes {
    // The GPU that drives the main display, else the system's default one: 0, or -1 when there
    // is none. name is cut to name_size.
    int (*gpu)(void *ctx, char *name, size_t name_size, uint64_t *mem_bytes, int *unified);
    // 1 when the codec ("hvc1" HEVC, "avc1" H.264) is decoded in hardware, else 0.
    int (*hw_decode)(void *ctx, const char *codec);
    // The main display's colour space: 1 with its name in buf, 0 when it has no name, -1 when
    // there is no colour space.
    int (*colour_space)(void *ctx, char *buf, size_t size);
};

// Installs the probes (null: none of the three is known).
void mw_machine_probes_use(const mw_machine_probes *probes, void *ctx);

// Fills the description; never fails.
void mw_sysinfo_collect(mw_sysinfo *info);
// The one-line summary; its length, or -1 when it does not fit.
int mw_sysinfo_summary(const mw_sysinfo *info, char *buf, size_t size);
// The capability JSON object; its length, or -1 when it does not fit.
int mw_sysinfo_json(const mw_sysinfo *info, char *buf, size_t size);
// GPU name, memory and unified flag. 0, or -1 (name empty, memory 0, unified -1).
int mw_gpu_facts(char *name, size_t name_size, uint64_t *mem_bytes, int *unified);
// ",\"panelDepth\":%d" when depth > 0 and ",\"panelP3\":true|false" when p3 >= 0. Its length,
// or -1 with an empty text when it does not fit.
int mw_panel_fields(int depth, int p3, char *buf, size_t size);
// 1 when the main display's colour-space name holds "P3" (any case), 0 when not or it has no
// name, -1 without a colour space.
int mw_main_display_is_p3(void);
