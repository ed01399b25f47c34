// The frame-store kind and the pool's tuning values, chosen once when the presenter is made:
// an environment variable first, else a support file of the same purpose. Every failure
// gives the default; only the kind says why it fell back.
#pragma once

#include <cstddef>
#include <cstdint>

enum mw_fs_kind : int {
    MW_FS_LEGACY = 0,
    MW_FS_PROFILE_LEGACY = 1,
    MW_FS_COLOUR_CHECK = 2,
    MW_FS_COLOUR = 3,
    MW_FS_POOL_CHECK = 4,
    MW_FS_POOL = 5,
    MW_FS_POOL_MOTION = 6,
};

inline constexpr size_t MW_FS_TEXT_SIZE = 128;
inline constexpr uint32_t MW_FS_BLIT_NO_LIMIT = 0xffffffffu;

// The kind a text names (surrounding white space ignored, case matters); 0 for anything else.
int mw_fs_mode_parse(const char *text);
// The kind from the environment text, else from the support file "frame-store". reason (may
// be null) gets why: "environment-disabled", "control-path-unavailable",
// "control-file-unavailable", "control-file-incomplete" or "control-value-disabled".
int mw_fs_mode_read(const char *home, const char *env, const char **reason);
// The environment text, else the support file's text (fewer than 128 bytes, no zero byte),
// after its leading white space; null when there is none.
const char *mw_fs_switch_text(const char *home, const char *file, const char *env,
                              char buffer[MW_FS_TEXT_SIZE]);
// 0 compute, 1 blit, 2 hybrid (the default).
int mw_fs_pool_copies_read(const char *home, const char *env);
// 1 to 4294967295 (all ones: no limit); 16 by default. Written in decimal digits only.
uint32_t mw_fs_pool_blit_min_read(const char *home, const char *env);
// Seconds, 0 or more, written as digits with an optional fraction; 2 by default.
double mw_fs_pool_reentry_read(const char *home);
// The minimum as the intake's signed field takes it: above 2^31 - 1 it never blits (-1).
int32_t mw_fs_blit_min_for_intake(uint32_t minimum);
