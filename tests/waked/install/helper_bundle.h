// A receiver bundle that carries the wake helper (a script for the daemon, a unit, and the
// built installer when asked), signed at test time; and a stand-in for systemctl that records
// each argument it gets, one a line.
#pragma once

#include "platform/bundle/bundle_manifest.h"
#include "tests/support/updatekit/update_kit.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace helperkit {

inline const char kUnit[] = "[Unit]\nDescription=wake helper (test)\n\n[Service]\n"
                            "ExecStart=/usr/local/sbin/marlowave-waked\n\n"
                            "[Install]\nWantedBy=multi-user.target\n";

inline void sign(const std::string &app, const updatekit::Key &key) {
    std::string why;
    if (mw_bundle_manifest_sign(app, key.seed, &why) != 0)
        throw std::runtime_error("signing " + app + ": " + why);
}

// "<dir>/<name>.app" (dir is made), with the installer copied in when `installer` is given.
inline std::string make_bundle(const std::string &dir, const std::string &name,
                               const updatekit::Key &key, const std::string &installer = {}) {
    std::filesystem::create_directories(dir);
    updatekit::AppRecipe recipe;
    recipe.identifier = "app.marlowave.MarlowaveDisplay";
    recipe.executable = "marlowave-display";
    std::string app = updatekit::make_app(dir, name, recipe, key);
    updatekit::write_file(app + "/Contents/MacOS/marlowave-waked", "#!/bin/sh\necho daemon\n",
                          0755);
    std::filesystem::create_directories(app + "/Contents/Resources/wake-helper");
    updatekit::write_file(app + "/Contents/Resources/wake-helper/marlowave-waked.service", kUnit);
    if (!installer.empty()) {
        std::filesystem::copy_file(installer, app + "/Contents/MacOS/marlowave-helper-install");
        std::filesystem::permissions(app + "/Contents/MacOS/marlowave-helper-install",
                                     std::filesystem::perms(0755));
    }
    sign(app, key);
    return app;
}

// A systemctl that appends its arguments to <dir>/systemctl.log and exits with the number in
// <dir>/systemctl.rc (0 when there is none). Its path.
inline std::string stub_systemctl(const std::string &dir) {
    std::string path = dir + "/systemctl";
    updatekit::write_file(
        path,
        "#!/bin/sh\nd=$(dirname \"$0\")\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/systemctl.log\"; done\n"
        "[ -f \"$d/systemctl.rc\" ] && exit \"$(cat \"$d/systemctl.rc\")\"\n"
        "exit 0\n",
        0755);
    return path;
}

} // namespace helperkit
