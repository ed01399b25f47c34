/*
 * Turns a warmth strength into red, green and blue gains, decides at which batch a new strength
 * comes into force, and keeps Night Shift's state on disk while the receiver does the tinting.
 * Setters put the wanted state in enabled and strength; mw_warmth_refresh_begin copies it to
 * active and applied at the first batch of a full frame, so one frame is not drawn with two tints.
 * The requested flag marks a change still waiting for such a frame. Take-over writes the restore
 * file before switching Night Shift off, and restore removes it after both settings are back.
 */
#include "receiver/intake/warmth.h"
#include "shared/support_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Green and blue of the rows for 3000 K + i / 0.018 K; red is 1.0 throughout.
const double kGreen[64] = {
    0.546340506667, 0.556701163435, 0.566873273254, 0.576862043027, 0.586672650679, 0.596310218013,
    0.605779789378, 0.615086315135, 0.624234639035, 0.633229488832, 0.642075469525, 0.650777058754,
    0.659338603966, 0.667764320992, 0.676058293797, 0.684224475148, 0.692266688025, 0.700188627623,
    0.707993863809, 0.715967570324, 0.723619420399, 0.731145149171, 0.738545824428, 0.745822663696,
    0.752977012797, 0.760010326788, 0.76692415303,  0.773720116142, 0.780399904639, 0.786965259073,
    0.793417961514, 0.799759826221, 0.80599269139,  0.812118411846, 0.8181388526,   0.824055883157,
    0.829871372514, 0.835587184764, 0.841205175247, 0.84672718719,  0.852155048783, 0.857490570645,
    0.862735543638, 0.867891736997, 0.872960896732, 0.87794474429,  0.882844975425, 0.887663259279,
    0.892401237633, 0.897060524314, 0.901642704746, 0.906149335626, 0.910581944701, 0.914942030657,
    0.919231063078, 0.923450482496, 0.927601700497, 0.93168609989,  0.935705034924, 0.939659831559,
    0.943551787759, 0.947382173836, 0.951152232808, 0.954863180792};
const double kBlue[64] = {
    0.211782972564, 0.223034832974, 0.234452915331, 0.246029236379, 0.257756189454, 0.269626527749,
    0.281633347798, 0.293770073306, 0.30603043942,  0.318408477501, 0.330898500464, 0.343495088688,
    0.356193076539, 0.368987539488, 0.381873781841, 0.394847325054, 0.407903896634, 0.421039419606,
    0.434250002512, 0.44782340531,  0.461047566773, 0.474292833884, 0.487553219927, 0.50082301344,
    0.514096768613, 0.527369295994, 0.540635653468, 0.553891137491, 0.567131274565, 0.580351812949,
    0.593548714586, 0.606718147251, 0.619856476907, 0.63296026027,  0.646026237586, 0.659051325595,
    0.672032610716, 0.684967342411, 0.697852926761, 0.710686920224, 0.723467023591, 0.736191076134,
    0.748857049928, 0.761463044373, 0.774007280883, 0.786488097763, 0.798903945246, 0.811253380718,
    0.823535064096, 0.835747753374, 0.84789030033,  0.859961646383, 0.871960818608, 0.883886925891,
    0.895739155235, 0.907516768198, 0.919219097472, 0.93084554359,  0.942395571759, 0.953868708821,
    0.965264540329, 0.976582707742, 0.987822905725, 0.998984879569};

double clamp_strength(double s) {
    if (!(s > 0)) return 0; // NaN and negatives
    return s > 1 ? 1 : s;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads "<digits>" for the version and the on value: no sign, no hex; overflow is invalid.
bool read_int(const char *&p, int *out) {
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v is at most 1000000 before the next multiplication and a
        // long run of digits can't overflow it.
        if (v > 1000000) return false;
    }
    *out = int(v);
    return true;
}

// "<digits>[.<digits>]" only: no exponent, no hex, no sign, no "inf" or "nan".
bool read_strength(const char *&p, double *out) {
    const char *start = p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9';)
            ++p;
    // The copy ends where the scan stopped, so strtod can't read on into an exponent: for "0.5e3"
    // it sees "0.5", and p stays at the "e", which the caller's check for trailing text refuses. A
    // number of 64 characters or more is refused, as the terminator needs a place.
    char buf[64];
    const size_t n = size_t(p - start);
    if (n >= sizeof buf) return false;
    std::memcpy(buf, start, n);
    buf[n] = '\0';
    *out = std::strtod(buf, nullptr);
    return std::isfinite(*out);
}

} // namespace

// Interpolates reciprocal temperatures, not kelvins: strength 0 gives 6500 K, 1 gives 3000 K, and
// 0.5 gives about 4105 K where a straight average would give 4750 K.
double mw_warmth_cct(double strength) {
    const double s = clamp_strength(strength);
    return 1.0 / ((1 - s) / 6500.0 + s / 3000.0);
}

mw_warmth_gains_rgb mw_warmth_gains(double strength) {
    const double s = clamp_strength(strength);
    // Strength 0 must bypass the tables: their last row, for 6500 K, holds 0.9549 green and 0.9990
    // blue, which would still tint the picture.
    if (s == 0) return {1.0, 1.0, 1.0};
    double t = 1.0 / ((1 - s) / 6500.0 + s / 3000.0);
    if (!std::isfinite(t)) t = 6500;
    // Keeps rounding in the reciprocals from pushing x below 0 or past the last row.
    t = t < 3000 ? 3000 : (t > 6500 ? 6500 : t);
    // Row position, about 55.6 K a row. Strength 0.5 gives 4105.26 K, so x is 19.89, i is 19 and f
    // is 0.89; green lies between 0.7160 and 0.7236, at about 0.7228.
    const double x = (t - 3000) * 0.018;
    int i = int(x);
    // At 6500 K x reaches 63, and row i + 1 would lie past the table. With i held at 62, f becomes
    // 1 and the result is row 63 itself.
    if (i > 62) i = 62;
    const double f = x - i;
    return {1.0, kGreen[i] + f * (kGreen[i + 1] - kGreen[i]),
            kBlue[i] + f * (kBlue[i + 1] - kBlue[i])};
}

// A variable that is set but empty still wins over the file and means off. "1" followed by a
// newline is on; "10" and " 1" are off.
bool mw_warmth_switch_on(const char *env, const char *file) {
    const char *t = env ? env : file;
    if (!t || t[0] != '1') return false;
    for (const char *p = t + 1; *p; ++p)
        if (!blank(*p)) return false;
    return true;
}

void mw_warmth_refresh_set(mw_warmth_refresh *st, int on, double strength) {
    if (!st) return;
    // Clamped before the comparison below: a NaN would never compare equal and would raise a
    // request on each call. Off is stored as strength 0, whatever was passed.
    const double s = on ? clamp_strength(strength) : 0;
    const int32_t en = on ? 1 : 0;
    // Repeating the state already wanted raises no new request.
    if (st->enabled == en && st->strength == s) return;
    st->enabled = en;
    st->strength = s;
    st->requested = 1;
}

bool mw_warmth_refresh_begin(mw_warmth_refresh *st, uint32_t sequence, bool full, bool more_bands) {
    if (!st) return false;
    // A batch continues a run only if the previous one announced more bands and had the same
    // sequence. Three batches of sequence 7 with more_bands 1, 1, 0 give new_run true, false,
    // false when no run was open before them.
    const bool new_run = !st->partial || st->sequence != sequence;
    st->sequence = sequence;
    st->partial = more_bands ? 1 : 0;
    // The run is tracked above for partial updates too, but wanted values are taken over only at
    // the start of a full frame. A change that arrives between two bands waits for the next one.
    if (!full || !new_run) return false;
    const bool changed = st->active != st->enabled || st->applied != st->strength;
    st->active = st->enabled;
    st->applied = st->strength;
    // The full frame that the request was waiting for is here, even if the values turn out the
    // same as before.
    st->requested = 0;
    return changed;
}

void mw_warmth_request(mw_warmth_refresh *st, double strength) {
    if (st && st->enabled) mw_warmth_refresh_set(st, 1, strength);
}

void mw_warmth_cancel(mw_warmth_refresh *st) {
    mw_warmth_refresh_set(st, 0, 0);
}

bool mw_warmth_refresh_wanted(const mw_warmth_refresh *st) {
    return st && st->requested;
}

void mw_warmth_refresh_asked(mw_warmth_refresh *st) {
    if (st) st->requested = 0;
}

void mw_warmth_log_applied(FILE *log, double applied) {
    if (!log) return;
    const mw_warmth_gains_rgb g = mw_warmth_gains(applied);
    std::fprintf(log, "[disp] warmth shader strength %.4f \u2192 CCT %.0f, gains %.6f %.6f %.6f\n",
                 applied, mw_warmth_cct(applied), double(float(g.r)), double(float(g.g)),
                 double(float(g.b)));
}

int mw_night_shift_take_over(const char *path, const mw_night_shift_ops *ops) {
    if (!path || !ops || !ops->get || !ops->set_enabled) return -1;
    // Both start out invalid, so a get that reports success without filling them in is refused.
    int on = -1;
    double strength = NAN;
    if (ops->get(ops->ctx, &on, &strength) != 0 || (on != 0 && on != 1) ||
        !std::isfinite(strength) || strength < 0 || strength > 1)
        return -1;
    // O_EXCL makes an existing restore file a failure, so a state saved earlier is not overwritten
    // with a later one.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "1 %d %.17g\n", on, strength);
    ssize_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, line + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    const bool synced = done == n && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    // A partial or unsynced file is removed, and Night Shift has not been touched yet.
    if (!synced || !closed) {
        unlink(path);
        return -1;
    }
    // Comes last, once the old state is on disk. If the switch fails, the result is -1 but the
    // file stays.
    return ops->set_enabled(ops->ctx, 0) == 0 ? 0 : -1;
}

int mw_night_shift_restore(const char *path, const mw_night_shift_ops *ops) {
    if (!path || !ops || !ops->set_enabled || !ops->set_strength) return -1;
    const int fd = mw_support_open(path, MW_SUPPORT_FILE_MAX);
    if (fd < 0) return errno == ENOENT ? 1 : -1;
    char text[128];
    ssize_t n = 0, r;
    while (n < ssize_t(sizeof text) - 1 &&
           ((r = read(fd, text + n, sizeof text - 1 - size_t(n))) > 0 || (r < 0 && errno == EINTR)))
        if (r > 0) n += r;
    close(fd);
    text[n] = '\0';
    // "<version> <on> <strength>" and nothing but blanks after: read by hand.
    const char *p = text;
    int version = 0, on = 0;
    double strength = 0;
    auto skip = [&] {
        while (blank(*p))
            ++p;
    };
    skip();
    if (!read_int(p, &version)) return -1;
    skip();
    if (!read_int(p, &on)) return -1;
    skip();
    if (!read_strength(p, &strength)) return -1;
    skip();
    // A full buffer is refused even if it parses, because the file may go on beyond the 127 bytes
    // read.
    if (*p != '\0' || n >= ssize_t(sizeof text) - 1) return -1;
    if (version != 1 || (on != 0 && on != 1) || strength < 0 || strength > 1) return -1;
    // The strength goes in before the switch, so Night Shift comes on with its saved value. Either
    // failure returns before the unlink, leaving the file for another try.
    if (ops->set_strength(ops->ctx, strength) != 0 || ops->set_enabled(ops->ctx, on) != 0)
        return -1;
    return unlink(path) == 0 ? 0 : -1;
}
