/*
 * Formats a moment as a short text and stores it under a home folder: the paths are worked out
 * first, then the folders are made, then the text replaces the file in one step, and the outcome
 * is logged and returned.
 */
#include "receiver/windows/terms_record.h"

#include "receiver/base/atomic_write.h"
#include "shared/support_paths.h"

#include <cstdio>
#include <sys/stat.h>

std::string mw_terms_record_text(time_t when) {
    struct tm utc {};
    if (!gmtime_r(&when, &utc)) return {};
    char date[64];
    if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
    return std::string("version=") + MW_TERMS_VERSION + "\ndate=" + date + "\n";
}

bool mw_terms_record_write(const char *home, time_t when) {
    char dir[1024], file[1100];
    // An empty home is turned away, as the paths below would then start at the root, such as
    // /Library.
    bool ok = home && *home && mw_cfg_app_support_dir(home, dir, sizeof dir) == 0 &&
              mw_cfg_support_path(home, MW_TERMS_FILE, file, sizeof file) == 0;
    if (ok) {
        // Each folder on its own mode; one that exists already stays as it is.
        char part[1024];
        if (snprintf(part, sizeof part, "%s/Library", home) < int(sizeof part)) mkdir(part, 0700);
        if (snprintf(part, sizeof part, "%s/Library/Application Support", home) < int(sizeof part))
            mkdir(part, 0755);
        // No mkdir result is looked at: a folder that could not be made shows up as a failed
        // write.
        mkdir(dir, 0755);
        std::string text = mw_terms_record_text(when);
        ok = !text.empty() &&
             mw_atomic_write(file, text.data(), text.size(), 0644, MW_ATOMIC_SYNC_DIR) == 0;
    }
    fprintf(stderr,
            ok ? "[ui] terms %s agreed on the first run\n"
               : "[ui] terms %s agreed, but the record could not be written\n",
            MW_TERMS_VERSION);
    return ok;
}
