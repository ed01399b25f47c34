// Present modes: what the chosen mode makes of a present's route.
#pragma once

// The output route named from the bit depths: 0 both the same, 1 a 10-bit frame into an 8-bit
// drawable, 2 an 8-bit frame into a 10-bit drawable, 3 when nothing was copied.
int mw_present_copy_path(bool source_10bit, bool drawable_10bit, bool copy_used);
// "blit", "copy_fs 10→8", "copy_fs 8→10", else "none".
const char *mw_present_copy_path_name(int path);
