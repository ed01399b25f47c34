// Input events as the apps read them: Mac virtual key codes, Mac modifier flag bits, key
// repeats, mouse down/up/drag/move and scrolling, with the location in the window's content
// (y-up points). Window servers make them; the SDL one maps its key symbols through one table.
#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>
#include <string>

namespace mw::ui {

class Window;

// The virtual key codes the apps test for.
namespace KeyCode {
constexpr uint16_t returnKey = 36;
constexpr uint16_t tab = 48;
constexpr uint16_t space = 49;
constexpr uint16_t deleteKey = 51;
constexpr uint16_t escape = 53;
constexpr uint16_t keypadEnter = 76;
constexpr uint16_t leftArrow = 123;
constexpr uint16_t rightArrow = 124;
constexpr uint16_t downArrow = 125;
constexpr uint16_t upArrow = 126;
} // namespace KeyCode

// Modifier flag bits, as the Mac numbers them.
namespace Modifier {
constexpr uint32_t capsLock = 1u << 16;
constexpr uint32_t shift = 1u << 17;
constexpr uint32_t control = 1u << 18;
constexpr uint32_t option = 1u << 19;
constexpr uint32_t command = 1u << 20;
constexpr uint32_t deviceIndependentMask = 0xFFFF0000u;
} // namespace Modifier

struct Event {
    enum class Type {
        keyDown,
        keyUp,
        flagsChanged,
        leftMouseDown,
        leftMouseUp,
        leftMouseDragged,
        mouseMoved,
        scrollWheel,
    };
    Type type = Type::mouseMoved;
    double timestamp = 0; // seconds on the media clock
    Window *window = nullptr;
    Point locationInWindow; // y-up points in the window's content
    uint32_t modifierFlags = 0;
    // Made by this process's own input poster (a recent post of the same kind and code).
    bool posted = false;
    // Keys.
    uint16_t keyCode = 0;
    bool isARepeat = false;
    std::string characters; // UTF-8; empty for keys that type nothing
    // Mouse.
    int clickCount = 0;
    double scrollingDeltaX = 0, scrollingDeltaY = 0;

    bool isKey() const { return type == Type::keyDown || type == Type::keyUp; }
    bool isMouse() const { return !isKey() && type != Type::flagsChanged; }

    static Event key(Type type, uint16_t keyCode, std::string characters = {},
                     uint32_t modifiers = 0, bool repeat = false);
    static Event mouse(Type type, Point location, int clickCount = 1);
};

} // namespace mw::ui
