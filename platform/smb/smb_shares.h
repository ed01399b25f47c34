// The folders this machine shares over SMB, as Samba keeps them: the sections of
// "etc/samba/smb.conf" that give a path (not "global", "homes", "printers" nor "print$"), then
// the user shares of "var/lib/samba/usershares/" in name order; and whether file sharing is on:
// the unit "smbd.service" active, else a process named "smbd". Every file is read whole under a
// bound (1 MiB); one over it or unreadable gives no folders. Paths are under a root ("/" unless
// a test sets another). Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct mw_smb_share {
    std::string name; // may be empty: the caller names it after the path
    std::string path;
};

inline constexpr size_t MW_SMB_FILE_MAX = 1u << 20;
inline constexpr size_t MW_SMB_USERSHARES_MAX = 1024;

// The root the files and /proc are read under; null or "" is "/". The text is copied.
void mw_smb_set_root(const char *root);

// The shares of one smb.conf text, in order.
std::vector<mw_smb_share> mw_smb_conf_shares(const std::string &text);
// One user share file's text ("path=", "sharename="); false without a path.
bool mw_smb_usershare_parse(const std::string &text, const std::string &file_name,
                            mw_smb_share *out);
// Both sources under the root: smb.conf's sections first, then the user shares.
std::vector<mw_smb_share> mw_smb_shares(void);

// The unit's state: 1 active, 0 not, -1 not known (no bus, no answer).
using mw_smb_unit_fn = int (*)(void);
// Replaces the unit look-up (null: systemd over the system bus).
void mw_smb_use_unit_state(mw_smb_unit_fn fn);
// The unit over sd-bus, within half a second.
int mw_smb_unit_state_systemd(void);
// Whether a process named "smbd" runs (the root's /proc).
bool mw_smb_process_running(void);
// File sharing on: the unit active, else the process.
bool mw_smb_enabled(void);
