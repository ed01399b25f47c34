// The input service as the receiver core reaches it: the input operations table, filled from
// the posting of the Mac's input. The table's `in` is an mw_input_post.
#pragma once

#include "receiver/base/neighbour_ops.h"

extern const mw_input_ops mw_input_service_ops;
