// The optional enlargement of a session socket's kernel receive buffer by the "rcvbuf" switch.
#pragma once

// Applies the switch (MW_RECEIVER_RCVBUF / "rcvbuf", MiB, 4 to 64) to the socket, stepping
// down by 256 KiB while the system refuses; logs the granted and asked sizes. The granted
// size (-1 when it cannot be read back), or 0 when the switch is off.
int mw_net_apply_rcvbuf(int fd);

// The asked size in bytes for the switch's text: 4 MiB to 64 MiB, 4 MiB for a non-number.
int mw_net_rcvbuf_asked(const char *text);
