// A process that puts the light cover up over the screen of $DISPLAY in the colour given as its
// one argument (0xRRGGBB), tells its parent "up" on standard output and waits to be killed: the
// cover must go with it.
#include "receiver/display/light/light_cover_x11.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const uint32_t colour = static_cast<uint32_t>(strtoul(argv[1], nullptr, 16));
    mw_light_cover_x11 *x = mw_light_cover_x11_create();
    if (!x) return 1;
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    mw_light_backdrop b;
    mw_light_window_ops ops = mw_light_cover_x11_ops(x);
    mw_light_backdrop_init(&b, &ops, queue);
    if (!mw_light_backdrop_up(&b, nullptr)) return 1;
    mw_light_backdrop_reset(&b, colour, 0);
    if (mw_light_cover_x11_draw(x, &b, mw_light_now(&b)) != 0) return 1;
    printf("up\n");
    fflush(stdout);
    for (;;)
        pause();
}
