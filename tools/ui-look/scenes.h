// The scenes the look tool can draw. Each makes a layer tree for an appearance and a time;
// later views add their own scene to the table.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/layer.h"

#include <functional>
#include <string>
#include <vector>

namespace uilook {

struct SceneOptions {
    mw::ui::Appearance appearance = mw::ui::Appearance::light;
    double time = 0;     // seconds into the scene's motion
    std::string variant; // scene-specific (a script step for "motion")
    double scale = 2;    // pixels per point of the picture asked for
};

struct Scene {
    std::string name;
    std::string about;
    mw::ui::Size size;
    // The root layer; its animations, if any, begin at time 0.
    std::function<mw::ui::LayerRef(const SceneOptions &)> build;
    // The names `--variant` takes; empty when the scene has none.
    std::vector<std::string> variants = {};
};

const std::vector<Scene> &scenes();

} // namespace uilook
