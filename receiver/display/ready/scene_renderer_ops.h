// The ready window's renderer table over the standby scene renderer (standby_renderer.h): what
// the picture window gives the ready window, and what the look tool and the benchmark draw with.
#pragma once

#include "receiver/display/ready/ready_ops.h"

const mw_ready_renderer_ops *mw_ready_scene_renderer_ops(void);
