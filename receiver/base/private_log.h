// Where the receiver's own log files may be written: a logs folder of this user's that nobody
// else can write to, and files opened without following a link, readable by the user alone.
// Another local user could otherwise point a log at a file of ours, or read what we log.
#pragma once

// Makes dir (mode 0700) when it is missing, its parent made too (0700) when that is missing.
// 0 when dir is then a real folder (not a link) owned by this user and writable by nobody else;
// -1 otherwise (nothing is written there then).
int mw_private_dir(const char *dir);

// Opens path for appending, creating it with mode 0600, never through a final symbolic link
// and never waiting (a FIFO is refused). Only a regular file of this user's is taken; an older
// file open to others is narrowed to 0600. The descriptor, or -1.
int mw_private_log_open(const char *path);
