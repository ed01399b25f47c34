// The output shaders: the render functions that put a frame onto a drawable (output_fs with
// the frame's output colour, copy_fs to re-code for the other bit depth), the materialize
// kernel that applies the same colour into a frame texture, and the verify kernels that check
// a drawable (snap_diff, output_verify). Registered with a device as embedded shader sources.
#pragma once

#include "platform/gpu/gpu.h"

// Shader source names.
inline constexpr const char *MW_SRC_OUTPUT = "output";               // output_vs, output_fs
inline constexpr const char *MW_SRC_COPY = "copy";                   // copy_vs, copy_fs
inline constexpr const char *MW_SRC_MATERIALIZE = "materialize";     // materialize
inline constexpr const char *MW_SRC_SNAP_DIFF = "snap_diff";         // snap_diff
inline constexpr const char *MW_SRC_OUTPUT_VERIFY = "output_verify"; // output_verify

// The drawable's largest code for a pixel format: 1023.0 for BGR10A2Unorm, else 255.0.
float mw_output_max_for_format(mw_gpu_format format);

// Registers every source above with the device.
int mw_output_shaders_register(mw_gpu_device *device);
