// The switch files on any bytes. The first input byte picks the file the rest is written to (a
// real file in the support folder of a private home), then every reader of that kind of file
// runs: the plain and knob switches, the word switches, and the frame store's kind and pool
// tuning. The text parsers behind them get the same bytes as a string, and the environment
// value beside the file text where the reader takes both.
//
// Checked besides memory safety: every reader answers inside its documented range.
#include "receiver/base/switches.h"
#include "receiver/base/word_switch.h"
#include "receiver/intake/fs_switches.h"
#include "receiver/intake/switch_text.h"
#include "shared/support_paths.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

const char *home() {
    static const std::string dir = [] {
        static char tmpl[] = "/tmp/mw-fuzz-switch-XXXXXX";
        require(mkdtemp(tmpl) != nullptr);
        setenv("HOME", tmpl, 1);
        require(mw_cfg_make_support_dir(tmpl) == 0);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
        return std::string(tmpl);
    }();
    return dir.c_str();
}

// The files the readers below look for.
const char *const kFiles[] = {"socket-poll", "scene-detail",       "frame-store",
                              "pool-copies", "pool-copy-blit-min", "pool-reentry-s"};

void write_file(const char *name, const uint8_t *data, size_t size) {
    char path[4096];
    require(mw_cfg_support_path(home(), name, path, sizeof path) == 0);
    FILE *f = fopen(path, "wb");
    require(f != nullptr);
    require(size == 0 || fwrite(data, 1, size, f) == size);
    fclose(f);
}

void remove_file(const char *name) {
    char path[4096];
    if (mw_cfg_support_path(home(), name, path, sizeof path) == 0) unlink(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const char *const name = kFiles[data[0] % (sizeof kFiles / sizeof kFiles[0])];
    const bool with_env = data[0] & 0x80;
    ++data;
    --size;
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The environment value is the text up to its first zero byte, as getenv would give it.
    const std::string env_text(text.c_str());
    write_file(name, data, size);

    char buf[64];
    const int plain = mw_cfg_read_switch(nullptr, name, buf, sizeof buf);
    require((plain == 0 || plain == 1) && strlen(buf) < sizeof buf);
    int state = -1;
    const int knob = mw_cfg_knob_switch(nullptr, &state, nullptr, name);
    require(knob == 0 || knob == 1);

    static const char *const kWords[] = {"low", "high", "verify"};
    int source = -1, bad = -1;
    const int word = mw_word_switch_read(nullptr, name, kWords, 3, &source, &bad);
    require(word >= -1 && word < 3 && source >= 0 && source <= 2);
    const char *env = with_env ? env_text.c_str() : nullptr;
    const int matched = mw_word_switch_match(env, text.c_str(), kWords, 3, &source, &bad);
    require(matched >= -1 && matched < 3);
    const int on_off = mw_switch_parse_on_off(env, text.c_str(), &source);
    require(on_off == 0 || on_off == 1);
    const int verify = mw_switch_parse_off_on_verify(env, text.c_str(), &source);
    require(verify >= 0 && verify <= 2);
    (void)mw_switch_text_on(env, text.c_str());

    const char *reason = nullptr;
    const int kind = mw_fs_mode_read(home(), nullptr, &reason);
    require(kind >= MW_FS_LEGACY && kind <= MW_FS_POOL_MOTION);
    const int parsed = mw_fs_mode_parse(text.c_str());
    require(parsed >= MW_FS_LEGACY && parsed <= MW_FS_POOL_MOTION);
    char fs_buf[MW_FS_TEXT_SIZE];
    // From the file the text fits the buffer; an environment value is taken as it is.
    if (const char *t = mw_fs_switch_text(home(), name, nullptr, fs_buf))
        require(strlen(t) < MW_FS_TEXT_SIZE);
    (void)mw_fs_switch_text(home(), name, env, fs_buf);
    const int copies = mw_fs_pool_copies_read(home(), env);
    require(copies >= 0 && copies <= 2);
    const uint32_t blit = mw_fs_pool_blit_min_read(home(), env);
    require(blit >= 1);
    const double reentry = mw_fs_pool_reentry_read(home());
    require(std::isfinite(reentry) && reentry >= 0);

    remove_file(name);
    return 0;
}
