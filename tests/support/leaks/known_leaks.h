// The one leak-suppression list of the test programs. The system libraries behind SDL, the GL
// driver and the video encoders keep a few allocations for the life of the process; they are
// not ours to free, and the leak check must still see every leak of our own code, whatever
// ASAN_OPTIONS the run sets.
//
// Every test program links the list in (mw_test asks the linker for the hook); a program
// built some other way links it in by calling one of these.
#pragma once

namespace mwtest {

// Links the list in; does nothing else.
bool known_leaks_linked();

// SDL_Quit unloads the GL driver, and what it kept would then be reported from an unknown
// module; kept loaded, its records are found by the driver's name in the list. Also links the
// list in.
void keep_gl_driver_loaded();

} // namespace mwtest
