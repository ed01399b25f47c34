// The system cursor's scale while the Mac's cursor is "large": enlarged to a wanted scale and
// put back, with the original kept in a recovery record on disk while it is enlarged, so that
// a receiver that crashed puts it back at its next launch. Main thread.
#pragma once

// The calls that read and set the system cursor scale. Here the system has no cursor scale of
// its own: the default calls keep a scale for this process that the hardware cursor is
// multiplied by ("SDL cursor (this process)").
struct mw_cursor_scale_calls {
    long (*connection)(void);
    int (*get)(long connection, float *out);  // 0 on success
    int (*set)(long connection, float scale); // 0 on success
    const char *label;
};

// The calls, found once; null when there are none.
const mw_cursor_scale_calls *mw_cursor_scale_calls_load(void);
// The process's own cursor scale (what the default calls set), for the hardware cursor.
double mw_cursor_scale_process(void);

// The operations on the calls, replaceable as one table; each returns 0, or -1 and leaves the
// failure code.
struct mw_cursor_scale_ops {
    int (*get)(double *out);
    int (*save_original)(double original);
    int (*set)(double scale);
    int (*remove_record)(void);
};
// Installs ops (null: the real ones over mw_cursor_scale_calls_load) and the calls the real
// ones use (null: mw_cursor_scale_calls_load). For tests and the relaunch path.
void mw_cursor_scale_use(const mw_cursor_scale_ops *ops, const mw_cursor_scale_calls *calls);

int mw_cursor_scale_get(double *out);
int mw_cursor_scale_save_original(double original);
int mw_cursor_scale_set(double scale);
int mw_cursor_scale_remove_record(void);

// At launch, before the display: restores a left-behind original, decides whether enlarging
// is enabled for this launch, and registers mw_cursor_scale_end to run at exit.
void mw_cursor_scale_recover(void);
// A tile session starts: reads the wanted scale, arms, reads the original. 0 or -1.
int mw_cursor_scale_begin(void);
// The Mac's cursor is large (1) or not (0).
void mw_cursor_scale_apply(int large);
// Restores the original and disarms.
void mw_cursor_scale_end(void);

// Whether a scale text is valid: one finite number above 0 that is still above 0 as a float.
int mw_cursor_scale_text_valid(const char *text, double *out);

// What the state holds, for tests.
struct mw_cursor_scale_view {
    int enabled;
    double wanted, original, current;
    int armed, original_known, record_saved;
    char failure; // 0, 'g', 's', 'w' or 'd'
};
void mw_cursor_scale_peek(mw_cursor_scale_view *out);
// Forgets everything as a new launch would (the process scale goes back to 1).
void mw_cursor_scale_reset(void);
