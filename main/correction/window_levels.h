// Window levels of the correction app's windows, as the window server counts them.
#pragma once

namespace corvex {

// Full-screen windows the overlay must cover: the test screen, panel care, probe windows.
inline constexpr int kTestScreenLevel = 1000;
// Just below the overlay and above the test screen: the calibration card, preferences.
inline constexpr int kUnderOverlayLevel = 1001;
inline constexpr int kOverlayWindowLevel = 1002;
// Capture-multiply band windows sit just above the overlay they correct.
inline constexpr int kCaptureBandWindowLevel = kOverlayWindowLevel + 1;

} // namespace corvex
