// `corvex` as the running app: the live window server, main queue, Night Shift, capture bands,
// children, tray item and panel care around one App, driven by the run loop until SIGTERM,
// SIGINT or the app's own quit.
#pragma once

#include "main/app/instance.h"

#include <string>
#include <vector>

namespace corvex {

// The app's own defaults written at every start: graphite accent and highlight.
inline constexpr const char *kAccentColourKey = "AppleAccentColor";
inline constexpr const char *kHighlightColourKey = "AppleHighlightColor";
inline constexpr const char *kGraphiteHighlight = "0.847059 0.847059 0.862745 Graphite";

// Runs the app; `instance` (may be null) brings later starts' requests, `urls` are this start's
// own, opened once the app is up. The exit status: 0 after a quit, 1 when there is no display
// to correct.
int runApp(Instance *instance, const std::vector<std::string> &urls);

} // namespace corvex
