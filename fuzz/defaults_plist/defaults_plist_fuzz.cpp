// Fuzz target of the defaults layer's property-list reading. The input is written as the file
// of one domain in a preferences folder under a temporary home, and read back through the
// store and the plain functions, the way the correction app and the receiver read it.
//
// Checked besides memory safety:
// - the store gives exactly what the codec reads from the same bytes (nothing when it is not
//   a property list), and each key through get and the plain functions agrees with it;
// - what was read and can be written reads back equal from the written text.
#include "platform/defaults/defaults_api.h"
#include "platform/defaults/defaults_store.h"
#include "platform/defaults/plist_codec.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace {

constexpr const char *kDomain = "app.fuzz.Defaults";

std::string gHome;
std::string gPath;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void writeFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    require(f != nullptr);
    require(size == 0 || std::fwrite(data, 1, size, f) == size);
    require(std::fclose(f) == 0);
}

// NaN never equals itself, so a dictionary holding one cannot be compared.
bool comparable(const mw::DefaultsValue &v) {
    if (const auto *d = std::get_if<double>(&v.value)) return !std::isnan(*d);
    if (const auto *date = v.asDate()) return !std::isnan(date->sinceReference);
    if (const auto *a = v.asArray()) {
        for (const auto &item : *a)
            if (!comparable(item)) return false;
    }
    if (const auto *d = v.asDictionary()) {
        for (const auto &[key, item] : *d)
            if (!comparable(item)) return false;
    }
    return true;
}

bool comparable(const mw::DefaultsDictionary &d) {
    for (const auto &[key, item] : d)
        if (!comparable(item)) return false;
    return true;
}

void checkKey(const std::string &key, const mw::DefaultsValue &value) {
    if (key.empty() || key.find('\0') != std::string::npos) return;
    auto got = mw::DefaultsStore::standard().get(kDomain, key);
    require(got.has_value());
    if (comparable(value)) require(*got == value);

    std::vector<std::uint8_t> bytes;
    const int rd = mw_defaults_read_data(kDomain, key.c_str(), &bytes);
    if (const auto *data = value.asData()) {
        require(rd == 0 && bytes == *data);
    } else {
        require(rd == -ENOMSG);
    }
    const mw::DefaultsDomain domain(mw::DefaultsStore::standard(), kDomain);
    require(domain.boolValue(key) == value.asBool());
    int on = -1;
    const int rb = mw_defaults_read_bool(kDomain, key.c_str(), &on);
    if (auto b = value.asBool()) {
        require(rb == 0 && on == (*b ? 1 : 0));
    } else {
        require(rb == -ENOMSG && on == -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char home[] = "/tmp/fuzz-defaults-XXXXXX";
    require(mkdtemp(home) != nullptr);
    require(setenv("HOME", home, 1) == 0);
    gHome = home;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gHome, ignored);
    });
    const std::string folder = mw::DefaultsStore::standardFolder();
    require(mw::defaultsMakeFolder(folder) == 0);
    gPath = mw::DefaultsStore::standard().pathOf(kDomain);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    writeFile(gPath, data, size);
    // The same size and times as the previous input's file would otherwise let a cached read
    // stand.
    mw_defaults_synchronize(kDomain);

    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const auto decoded = mw::plistDecodeDomain(bytes);
    const mw::DefaultsDictionary stored = mw::DefaultsStore::standard().copyDomain(kDomain);
    const bool canCompare = !decoded || comparable(*decoded);
    if (canCompare) require(stored == (decoded ? *decoded : mw::DefaultsDictionary{}));
    if (!decoded || !decoded->contains("fuzz.absent.key")) {
        require(!mw::DefaultsStore::standard().get(kDomain, "fuzz.absent.key"));
        int on = -1;
        require(mw_defaults_read_bool(kDomain, "fuzz.absent.key", &on) == -ENOENT && on == -1);
    }
    if (!decoded) return 0;

    int checked = 0;
    for (const auto &[key, value] : *decoded) {
        if (++checked > 16) break;
        checkKey(key, value);
    }

    if (!canCompare) return 0;
    const auto written = mw::plistEncodeDomain(*decoded);
    if (!written) return 0;
    const auto again = mw::plistDecodeDomain(*written);
    require(again.has_value() && *again == *decoded);
    return 0;
}
