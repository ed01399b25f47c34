// The system clipboard's text, through its command-line tools: one command takes new text on
// its standard input, another prints the current text. Here they are the X clipboard tools
// (xclip, else xsel); the commands are settings, so tests point them at scripts of their own.
// The text never appears on a command line.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_pasteboard_commands {
    const char *copy_path = nullptr;        // run as given, never through a shell
    const char *const *copy_argv = nullptr; // null-terminated; null means { copy_path }
    const char *paste_path = nullptr;
    const char *const *paste_argv = nullptr;
    int64_t timeout_ns = 0; // 0: the default of 5 s
};

// Installs the commands (copied); null goes back to the system's X clipboard tool.
void mw_pasteboard_use_commands(const mw_pasteboard_commands *cmds);

// The folder the system's X clipboard tools are looked for in (an absolute path; null or any
// other goes back to /usr/bin), so a test can see a machine with none of them, or with one.
void mw_pasteboard_use_tool_folder(const char *folder);

// Hands text[0..len) to the copy command. 0 when it took it and exited with status 0; its exit
// status (above 0) when it exited with another; a negative errno when it could not be started
// (-ENOENT when there is no tool), was ended by a signal or did not finish in time.
int mw_pasteboard_copy(const char *text, size_t len);

// Runs the paste command and keeps at most size - 1 bytes of what it prints in buf (always
// zero-terminated, *len the byte count when len is not null). 0 when the command ran to its
// end, whatever its status; a negative errno when it could not be started, was ended by a
// signal or did not finish in time (buf then empty).
int mw_pasteboard_paste(char *buf, size_t size, size_t *len);
