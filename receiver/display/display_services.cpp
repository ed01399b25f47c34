#include "receiver/display/display_services.h"

int mw_reduce_motion_system(void) {
    return 0;
}
