/*
 * Builds key and mouse events from a few arguments; fields that are not passed keep their
 * defaults, so the window is null and the timestamp 0 until a caller sets them.
 */
#include "platform/ui/event.h"

namespace mw::ui {

Event Event::key(Type type, uint16_t keyCode, std::string characters, uint32_t modifiers,
                 bool repeat) {
    Event e;
    e.type = type;
    e.keyCode = keyCode;
    e.characters = std::move(characters);
    e.modifierFlags = modifiers;
    e.isARepeat = repeat;
    return e;
}

Event Event::mouse(Type type, Point location, int clickCount) {
    Event e;
    e.type = type;
    e.locationInWindow = location;
    e.clickCount = clickCount;
    return e;
}

} // namespace mw::ui
