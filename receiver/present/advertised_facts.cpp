/*
 * Gathers the presenter's current settings, environment switches and GPU memory figures into plain
 * fact structs, then hands them to the rules that decide what is advertised. The facts are
 * collected anew on each call, so an answer reflects the state at that moment. The presenter may
 * lack an intake or a device; their facts then keep their initial values.
 */
#include "receiver/present/advertised_facts.h"

#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/present/tile_present.h"
#include "shared/support_paths.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

bool env_is(const char *name, const char *value) {
    const char *v = std::getenv(name);
    // The whole value has to match: an unset variable or "1 " with a trailing space does not equal
    // "1".
    return v && std::strcmp(v, value) == 0;
}

bool support_file_exists(const mw_tile_presenter *p, const char *name) {
    if (p->home.empty()) return false;
    char path[1024];
    if (mw_cfg_support_path(p->home.c_str(), name, path, sizeof path) != 0) return false;
    struct stat st;
    // Existence alone counts; the contents are not read, so an empty file is enough.
    return stat(path, &st) == 0;
}

} // namespace

mw_near_copies_facts mw_tile_near_copies_facts(mw_tile_presenter *p) {
    mw_near_copies_facts f{};
    if (!p) return f;
    if (const mw_tile_intake *in = p->intake) {
        f.scroll_copy = in->scroll_copy;
        f.residual_on = in->residual_on;
        f.warmth_on = in->warmth_on;
    }
    f.pool = p->fs_pool;
    f.warmth_lut = env_is("MW_WARMTH_LUT", "1");
    f.support_file_present = support_file_exists(p, "near-copies");
    return f;
}

mw_kept_screens_facts mw_tile_kept_screens_facts(mw_tile_presenter *p) {
    mw_kept_screens_facts f{};
    // Set ahead of the null test, so even a null presenter gets the environment's answer.
    f.motion_screens_off = env_is("MW_RECEIVER_MOTION_SCREENS", "0");
    if (!p) return f;
    if (const mw_tile_intake *in = p->intake) {
        // The hello comes before any picture: the exact picture is kept from the first frame
        // on whenever scroll copy is on.
        f.exact_picture = in->scroll_copy != MW_SCROLL_COPY_OFF;
        f.residual_on = in->residual_on;
    }
    if (p->device) {
        f.working_set = mw_gpu_recommended_working_set(p->device);
        f.allocated = mw_gpu_allocated_size(p->device);
    }
    return f;
}

int mw_tile_supports_near_copies(mw_tile_presenter *p) {
    if (!p) return 0;
    const mw_near_copies_facts f = mw_tile_near_copies_facts(p);
    return mw_tile_near_copies_rule(&f, p->log);
}

int mw_tile_supports_kept_screens(mw_tile_presenter *p, uint32_t width, uint32_t height) {
    if (!p) return 0;
    const mw_kept_screens_facts f = mw_tile_kept_screens_facts(p);
    // Calls the overload that takes the facts as a fourth argument, so this is not recursion.
    return mw_tile_supports_kept_screens(p, width, height, &f);
}
