// Where a picture goes in the window: whole, at its own proportions, centred, with bars on the
// sides that it does not fill; and the window a windowed receiver gives a picture.
#pragma once

struct mw_fit_rect {
    int x, y, w, h;
};

// The largest rectangle of the picture's proportions within the output, centred. A picture or
// output without a size gives the whole output.
mw_fit_rect mw_picture_fit(int picture_w, int picture_h, int out_w, int out_h);

// The window for a picture: its own size, or, when that does not fit the room on the screen,
// the largest of its proportions that does (at least 1 by 1). Without a size: 0 by 0.
mw_fit_rect mw_picture_window_size(int picture_w, int picture_h, int room_w, int room_h);
