// A fake sysfs tree in a temporary folder with backlight devices, for the backlight and the
// display services; the backlight layer is pointed at it for the life of the object.
#pragma once

#include "platform/screen/backlight.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace mwtest {

class FakeBacklightTree {
  public:
    FakeBacklightTree() {
        // mkdtemp writes the final letters over the X's in place, so the template has to be a
        // writable string of its own, and tmpl then holds the real path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "mw-sysfs-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "no temporary folder";
        root_ = tmpl;
        mw_backlight_set_root(root_.c_str());
    }
    ~FakeBacklightTree() {
        mw_backlight_set_root(nullptr);
        std::error_code ec;
        // A test may have taken rights off the root, so owner rights are added back before the
        // removal. Both calls take ec, which keeps a failure from throwing out of the destructor.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    FakeBacklightTree(const FakeBacklightTree &) = delete;
    FakeBacklightTree &operator=(const FakeBacklightTree &) = delete;

    // A second call with the same name keeps the folder and rewrites its three files, so a test
    // can change a device midway.
    void device(const std::string &name, const std::string &type, const std::string &value,
                const std::string &max) {
        std::filesystem::path dir = directory(name);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "type") << type << "\n";
        std::ofstream(dir / "brightness") << value << "\n";
        std::ofstream(dir / "max_brightness") << max << "\n";
    }
    // Reads one word, so "120\n" comes back as "120"; a missing or empty file gives an empty
    // string.
    std::string read(const std::string &name) const {
        std::ifstream in(directory(name) / "brightness");
        std::string text;
        in >> text;
        return text;
    }
    std::filesystem::path directory(const std::string &name) const {
        return root_ / "class" / "backlight" / name;
    }
    const std::filesystem::path &root() const { return root_; }

  private:
    std::filesystem::path root_;
};

} // namespace mwtest
