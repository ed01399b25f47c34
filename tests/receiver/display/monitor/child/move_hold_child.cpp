// A process that holds the screen of $DISPLAY in the colour given as its one argument (0xRRGGBB),
// tells its parent "held" on standard output and waits to be killed: the hold must go with it.
#include "receiver/display/monitor/move_hold.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const uint32_t colour = static_cast<uint32_t>(strtoul(argv[1], nullptr, 16));
    if (mw_move_hold_take(colour, "a test holds it") != 1) return 1;
    printf("held\n");
    fflush(stdout);
    for (;;)
        pause();
}
