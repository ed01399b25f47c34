// Mac virtual key codes against evdev codes (X keycode - 8) and SDL scancodes. Two keyboard
// families differ only in the two keys beside 1 and beside the left Shift: on ISO keyboards Mac
// 10 is the key left of 1 (evdev 41) and Mac 50 the key right of the left Shift (evdev 86), as
// the Mac reads an ISO keyboard; on ANSI it is the other way round.
#pragma once

enum mw_keyboard_family : int { MW_KEYS_ANSI = 0, MW_KEYS_ISO = 1 };

// -1 when the Mac code has no key here.
int mw_keymap_evdev_of_mac(int mac, mw_keyboard_family family);
int mw_keymap_mac_of_evdev(int evdev, mw_keyboard_family family);
// SDL scancodes follow the evdev key's position (USB usage); 0 when there is none.
int mw_keymap_sdl_of_evdev(int evdev);
int mw_keymap_evdev_of_sdl(int scancode);
int mw_keymap_mac_of_sdl(int scancode, mw_keyboard_family family);

// The family from a word ("ansi", "iso"; case ignored) when it names one, else from the first
// XKB layout ("us" is ANSI, anything else ISO). -1 when neither says.
int mw_keymap_family_from(const char *word, const char *layout);
