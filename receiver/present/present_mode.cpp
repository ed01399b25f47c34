#include "receiver/present/present_mode.h"

int mw_present_copy_path(bool source_10bit, bool drawable_10bit, bool copy_used) {
    if (!copy_used) return 3;
    if (source_10bit == drawable_10bit) return 0;
    return source_10bit ? 1 : 2;
}

const char *mw_present_copy_path_name(int path) {
    switch (path) {
    case 0:
        return "blit";
    case 1:
        return "copy_fs 10→8";
    case 2:
        return "copy_fs 8→10";
    default:
        return "none";
    }
}
