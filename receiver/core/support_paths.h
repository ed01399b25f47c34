// Moved: the support-file paths are shared with the wake helper.
#pragma once
#include "shared/support_paths.h"
