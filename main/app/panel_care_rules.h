// Panel care's numbers and the pure rules built on them: how much one tick counts, which
// colour shows, how many minutes are left, the away time from the display's sleep time, and
// what a rest cut short gives back.
#pragma once

#include <cstdint>
#include <optional>

namespace corvex::panel_care {

inline constexpr double kOnScreenNeeded = 1800; // seconds of use before a rest
inline constexpr double kRestLength = 600;      // seconds of colour steps
inline constexpr double kAwayDefault = 600;     // away time when unknown, and its maximum
inline constexpr double kAwayLeast = 60;
inline constexpr double kWatchInterval = 2.0;
inline constexpr double kRestInterval = 0.25;
inline constexpr double kLargestStep = 5; // one tick never counts more
inline constexpr double kInputWithin = 1; // idle below this is input
inline constexpr double kColourLength = 3;
inline constexpr int kColourCount = 5;
inline constexpr int kBlack = 4;

struct RestColour {
    double red, green, blue;
    bool operator==(const RestColour &) const = default;
};
// 0 white, 1 red, 2 green, 3 blue, 4 black; out of range gives black.
RestColour restColour(int index);

// What a tick adds for the time since the previous one: at most 5 s, never below 0 (a clock
// that went back adds nothing).
double tickStep(double sinceLastTick);
// The colour shown at `elapsed` seconds into a rest: 3 s a colour, five colours round; 0 for
// a time before the rest's start.
int colourIndex(double elapsed);
// Whole minutes left at `elapsed` seconds into a rest, rounded up, at least 1.
int64_t minutesLeft(double elapsed);
// The away time in whole minutes, the nearest (halves up), at least 1.
int64_t awayMinutes(double awaySeconds);
// The away time for a display that sleeps after `minutes` of idleness (0: never; none: not
// known): a minute less, at least 60 s, and 600 s when that is not below 600 s.
double awayFromDisplaySleep(std::optional<double> minutes);
// Minutes of a sleep timeout in seconds, rounded up; 0 stays 0 (never), negative is unknown.
std::optional<double> displaySleepMinutes(int seconds);
// The count left after a rest stopped at `elapsed`: what the rest did not work off, 0 once it
// ran its whole length.
double onScreenAfterStop(double onScreen, double elapsed);
// Input came since the last tick: idle is short, or went down.
bool inputSeen(double idle, double lastIdle);

} // namespace corvex::panel_care
