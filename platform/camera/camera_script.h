// The scripted camera: a capture device without hardware whose pictures the test hands over one
// by one, as the device would send them (YUYV rows or whole JPEGs), through the same stream
// thread and conversion as a real node. Nothing is dropped or paced: the stream takes each
// pushed picture in order, so a test decides what the program sees and when (its own clock
// moves between pushes).
#pragma once

#include "platform/camera/camera.h"

#include <cstdint>
#include <vector>

struct mw_camera_script;

// One device, path "script", named `name`, offering the one mode (format, size, 30 fps).
mw_camera_script *mw_camera_script_new(int format, uint32_t width, uint32_t height,
                                       const char *name);
void mw_camera_script_free(mw_camera_script *script); // after every stream of it closed
mw_camera_backend mw_camera_script_backend(mw_camera_script *script);

// Queues one picture's bytes.
void mw_camera_script_push(mw_camera_script *script, std::vector<uint8_t> bytes);
// The device goes away once the queued pictures are taken.
void mw_camera_script_vanish(mw_camera_script *script);
// Pictures the stream has taken so far, and streams opened so far.
uint64_t mw_camera_script_taken(mw_camera_script *script);
int mw_camera_script_opened(mw_camera_script *script);
