// Trapped X errors. Xlib has one error handler for the whole process, so swapping it in and out
// around a few calls races with every other thread doing the same. Here one handler is installed
// once, at the first trap, and it routes each error: to the trap the calling thread holds on
// that connection (Xlib calls the handler on the thread that reads the error, the trapping
// thread's own sync), else to the handler that was in place before, as if nothing had changed.
// Traps nest; each one sees only the errors of its connection that came while it was innermost
// for that connection.
#pragma once

typedef struct _XDisplay Display;

struct mw_x_error_trap {
    Display *dpy = nullptr;
    int errors = 0;    // errors seen so far
    int last_code = 0; // the last error's code (BadWindow...), 0 when none
    mw_x_error_trap *outer = nullptr;
};

// Syncs (errors of earlier requests are not the trap's), then traps this thread's errors on dpy.
void mw_x_error_trap_begin(mw_x_error_trap *t, Display *dpy);
// Syncs and answers the errors so far.
int mw_x_error_trap_errors(mw_x_error_trap *t);
// Syncs, ends the trap (the innermost of this thread) and answers its errors.
int mw_x_error_trap_end(mw_x_error_trap *t);

// For a scope: trapped from construction to destruction.
struct mw_x_error_scope {
    mw_x_error_trap trap;
    explicit mw_x_error_scope(Display *dpy) { mw_x_error_trap_begin(&trap, dpy); }
    ~mw_x_error_scope() { mw_x_error_trap_end(&trap); }
    mw_x_error_scope(const mw_x_error_scope &) = delete;
    mw_x_error_scope &operator=(const mw_x_error_scope &) = delete;
    // Errors so far, after the server has answered every request sent.
    int errors() { return mw_x_error_trap_errors(&trap); }
};
