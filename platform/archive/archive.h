// Unpacking a zip archive somebody else made into an empty folder of ours.
//
// Only regular files, folders and relative symbolic links whose target stays inside the folder
// are written; a hard link, a device, a FIFO, a socket, a set-id or sticky bit, an absolute
// name, a ".." step, a name written twice, a path through a link, or an archive past one of the
// caps refuses the whole archive. Nothing but the permission bits is restored (no owner, ACL,
// extended attribute, file flag or time). On refusal the folder may hold part of the archive;
// the caller removes it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

struct mw_archive_limits {
    uint64_t bytes = 2ull << 30; // written in all, counted as it is written
    uint32_t entries = 65536;
    uint32_t path_bytes = 4096; // of each entry's name and of each link's target
};

// 0 when every entry was written, else -1 with a short reason in *why (when not null).
// `into` must be an existing folder; it is reached without following a link at its last step.
int mw_archive_unzip(const char *zip, const char *into, const mw_archive_limits &limits,
                     std::string *why);

// 1 when a link at `name` (relative to the folder's top) pointing at `target` stays inside the
// folder: relative, not empty, its ".." steps all leading and never climbing above the top.
int mw_archive_link_inside(const std::string &name, const std::string &target);
