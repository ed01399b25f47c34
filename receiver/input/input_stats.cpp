/*
 * Counts what happens to input events and prints the totals once an interval. A tapped event
 * carries a stamp through three steps in order: mw_input_stats_note_kind fills it,
 * mw_input_stats_mark_sent records a send, and mw_input_stats_note_event books the result and
 * closes it. Separately, sent packets put their times in a ring, and an answer closes the pending
 * ones and yields one transit time. The transit fields are atomic because another thread updates
 * them. A printed report clears the interval's counters; the gesture outcomes have their own line
 * and are cleared there.
 */
#include "receiver/input/input_stats.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The order must match the numbers given by mw_input_stats_kind_of, which also index the counters;
// the last entry, 14, takes whatever has no kind of its own.
constexpr const char *kKindNames[MW_STATS_KINDS] = {
    "move",    "leftDrag", "rightDrag", "otherDrag", "leftDown", "leftUp", "rightDown", "rightUp",
    "otherDown", "otherUp", "scroll",  "keyDown",   "keyUp",    "flags",  "other"};
// One millisecond, so a bin's number in the printed list is also its time in milliseconds.
constexpr uint64_t kTransitBinNs = 1000000;
constexpr int kTransitListMax = 48;

// Appends to a buffer; once a piece does not fit, every later one fails too.
struct Writer {
    char *out;
    size_t size, n = 0;
    bool ok = true;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok) return;
        va_list ap;
        va_start(ap, fmt);
        int k = vsnprintf(out + n, size - n, fmt, ap);
        va_end(ap);
        // A piece as long as the room left fails too, as the end byte needs a place: with 4 bytes
        // left, 3 characters fit and 4 do not. So n stays below size and the subtraction cannot
        // wrap.
        if (k < 0 || static_cast<size_t>(k) >= size - n) {
            ok = false;
            return;
        }
        n += static_cast<size_t>(k);
    }
};

double ms(uint64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

void add_hist(Writer &w, const char *name, const mw_latency_hist &h) {
    // An empty histogram prints a mean of 0 instead of dividing by zero.
    double mean = h.count ? ms(h.total) / static_cast<double>(h.count) : 0;
    w.add(" %s_ms_n_mean_p95_max=%llu/%.3f/%.3f/%.3f", name,
          static_cast<unsigned long long>(h.count), mean, ms(mw_latency_p95(&h)), ms(h.max));
}

uint64_t percentile(const uint64_t *bins, size_t n_bins, uint64_t n, uint64_t bin_ns,
                    uint64_t max) {
    if (n == 0) return 0;
    // The rank to reach, 95 percent rounded up: 100 samples need 95, 20 need 19, and 19 need all
    // 19.
    uint64_t need = n - n / 20, sum = 0;
    for (size_t i = 0; i < n_bins; i++) {
        sum += bins[i];
        if (sum >= need) {
            // The last bin also holds everything beyond the range, so its position says little and
            // the true maximum is given.
            if (i == n_bins - 1) return max;
            uint64_t v = i * bin_ns;
            // A bin's position can lie above the largest sample: where bins round up, a lone span
            // of 1.2 bin widths sits in bin 2, and the result is capped at 1.2 widths.
            return v < max ? v : max;
        }
    }
    return max;
}

// Clears what one report covers. The gesture outcomes are left out because they are printed and
// taken on a line of their own.
void clear_all(mw_input_stats *s) {
    for (auto &k : s->kinds)
        k[0] = k[1] = k[2] = 0;
    s->callback = s->callback_to_sent = s->event_to_sent = mw_latency_hist{};
    s->invalid_timestamp = s->tap_timeout = s->tap_user_disabled = 0;
    s->rounding_x = s->rounding_y = 0;
    s->edge_switches = s->untapped_sent = 0;
    s->space_count = s->space_total = s->space_max = 0;
    // Moving the read position up to the write position forgets packets still waiting for an
    // answer. Neither position returns to 0; their difference is what counts.
    s->transit_read.store(s->transit_write.load());
    s->transit_count = 0;
    s->transit_total = 0;
    s->transit_max = 0;
    s->transit_overflow = 0;
    for (auto &b : s->transit_bins)
        b = 0;
    s->transit_sent = s->transit_closed = s->transit_dropped = 0;
}

} // namespace

// Maps platform event types to the rows of kKindNames. Types without a case, such as 14, 29 and
// 30, count as other.
int mw_input_stats_kind_of(uint32_t t) {
    switch (t) {
    case 5: return 0;
    case 6: return 1;
    case 7: return 2;
    case 27: return 3;
    case 1: return 4;
    case 2: return 5;
    case 3: return 6;
    case 4: return 7;
    case 25: return 8;
    case 26: return 9;
    case 22: return 10;
    case 10: return 11;
    case 11: return 12;
    case 12: return 13;
    default: return 14;
    }
}

const char *mw_input_stats_kind_name(int kind) {
    return kind >= 0 && kind < MW_STATS_KINDS ? kKindNames[kind] : "other";
}

uint32_t mw_latency_bin(uint64_t span_ns) {
    // Rounds up, so bin 0 holds only a span of 0 and bin 1 holds spans up to one width. Using the
    // remainder avoids adding to the span first, which could wrap for a huge value. Longer spans
    // collect in the last bin.
    uint64_t bin = span_ns / MW_LATENCY_BIN_NS + (span_ns % MW_LATENCY_BIN_NS ? 1 : 0);
    return static_cast<uint32_t>(bin < MW_LATENCY_BINS - 1 ? bin : MW_LATENCY_BINS - 1);
}

void mw_latency_add(mw_latency_hist *h, uint64_t span_ns) {
    h->count++;
    h->total += span_ns;
    if (span_ns > h->max) h->max = span_ns;
    h->bins[mw_latency_bin(span_ns)]++;
}

uint64_t mw_latency_p95(const mw_latency_hist *h) {
    return percentile(h->bins, MW_LATENCY_BINS, h->count, MW_LATENCY_BIN_NS, h->max);
}

void mw_input_stats_reset(mw_input_stats *s, bool on, uint64_t now) {
    // Asking for the state already in force does nothing, so repeated calls neither lose counts
    // nor restart the interval.
    if (!s || on == s->enabled) return;
    for (auto &o : s->outcomes)
        o = 0;
    clear_all(s);
    s->enabled = on;
    s->interval_start = now;
}

// Resets the whole stamp first, so sent or edge_switch must be set after this call to count.
void mw_input_stats_note_kind(mw_input_stats *s, mw_input_stats_stamp *st, int kind,
                              uint64_t event_time, uint64_t tap_time) {
    if (!s || !st || !s->enabled) return;
    *st = mw_input_stats_stamp{};
    st->kind = kind < 0 ? 14 : kind > 14 ? 14 : kind;
    st->event_time = event_time;
    st->tap_time = tap_time;
    // An event time of 0, or one later than the tap time, is unusable; subtracting it would give a
    // meaningless or wrapped span.
    st->valid = event_time != 0 && event_time <= tap_time;
    st->current = true;
    s->kinds[st->kind][0]++;
    if (st->valid)
        mw_latency_add(&s->callback, tap_time - event_time);
    else
        s->invalid_timestamp++;
}

void mw_input_stats_mark_sent(mw_input_stats *s, mw_input_stats_stamp *st, uint64_t now) {
    if (!s || !s->enabled) return;
    // A send with no open stamp did not come from a tapped event, so it is counted apart and gets
    // no latency.
    if (!st || !st->current) {
        s->untapped_sent++;
        return;
    }
    st->sent = true;
    st->send_time = now;
}

void mw_input_stats_note_event(mw_input_stats *s, mw_input_stats_stamp *st, bool consumed) {
    if (!s || !st || !s->enabled || !st->current) return;
    if (consumed) s->kinds[st->kind][2]++;
    if (st->sent) {
        s->kinds[st->kind][1]++;
        if (st->edge_switch) s->edge_switches++;
        // The spans are added only when the clock did not run backwards; the send itself is
        // counted either way.
        if (st->send_time >= st->tap_time) {
            mw_latency_add(&s->callback_to_sent, st->send_time - st->tap_time);
            if (st->valid) mw_latency_add(&s->event_to_sent, st->send_time - st->event_time);
        }
    }
    // Closing the stamp makes a second call for the same event do nothing.
    st->current = false;
}

void mw_input_stats_note_tap_disabled(mw_input_stats *s, bool by_timeout) {
    if (!s || !s->enabled) return;
    (by_timeout ? s->tap_timeout : s->tap_user_disabled)++;
}

void mw_input_stats_note_rounding(mw_input_stats *s, double dx, double dy, double pdx,
                                  double pdy) {
    if (!s || !s->enabled) return;
    // One NaN or infinity would spoil the sum for the rest of the interval, so such values are
    // passed over, each axis on its own.
    if (__builtin_isfinite(pdx)) s->rounding_x += __builtin_fabs(pdx - dx);
    if (__builtin_isfinite(pdy)) s->rounding_y += __builtin_fabs(pdy - dy);
}

void mw_input_stats_note_value(mw_input_stats *s, uint64_t span_ns) {
    if (!s || !s->enabled) return;
    s->space_count++;
    s->space_total += span_ns;
    if (span_ns > s->space_max) s->space_max = span_ns;
}

void mw_input_stats_note_outcome(mw_input_stats *s, int outcome) {
    // Unlike the other counters, outcomes are counted even while the statistics are off; only the
    // range is checked.
    if (!s || outcome < 0 || outcome >= MW_OUTCOME_COUNT) return;
    s->outcomes[outcome].fetch_add(1);
}

void mw_input_stats_note_sent(mw_input_stats *s, uint64_t now) {
    if (!s || !s->enabled) return;
    uint64_t w = s->transit_write.load(), r = s->transit_read.load();
    // Positions only grow, and the modulo picks the slot. When every slot is pending the packet is
    // counted as dropped and its time is not kept, so no older entry is overwritten.
    if (w - r >= MW_TRANSIT_SLOTS) {
        s->transit_dropped++;
        return;
    }
    s->transit_ring[w % MW_TRANSIT_SLOTS].store(now);
    // The position moves after the time is stored, so a reader that sees the new position also
    // finds its time. This relies on one thread at a time adding sends.
    s->transit_write.store(w + 1);
    s->transit_sent++;
}

// One answer closes all pending packets and is timed from the oldest. Sends at 10, 12 and 15 ms
// answered at 18 ms add 3 to closed and one span of 8 ms, in bin 8.
void mw_input_stats_note_transit(mw_input_stats *s, uint64_t now) {
    if (!s || !s->enabled) return;
    uint64_t r = s->transit_read.load(), w = s->transit_write.load();
    if (r == w) return;
    uint64_t oldest = s->transit_ring[r % MW_TRANSIT_SLOTS].load();
    // An answer never consumes more than was pending when it came.
    if (!s->transit_read.compare_exchange_strong(r, w)) return;
    s->transit_closed += w - r;
    if (oldest == 0 || oldest > now) return;
    uint64_t span = now - oldest;
    constexpr auto relaxed = std::memory_order_relaxed;
    s->transit_count.fetch_add(1, relaxed);
    s->transit_total.fetch_add(span, relaxed);
    uint64_t most = s->transit_max.load(relaxed);
    // A failed exchange reloads most, so the loop ends once this span is stored or a larger one is
    // already there.
    while (span > most && !s->transit_max.compare_exchange_weak(most, span, relaxed)) {
    }
    uint64_t bin = span / kTransitBinNs;
    if (bin < MW_TRANSIT_BINS - 1) {
        s->transit_bins[bin].fetch_add(1, relaxed);
    } else {
        // A span past the range is counted twice on purpose: here for the overflow figure, and in
        // the last bin so that the bins still add up to the count.
        s->transit_overflow.fetch_add(1, relaxed);
        s->transit_bins[MW_TRANSIT_BINS - 1].fetch_add(1, relaxed);
    }
}

int mw_input_stats_report(mw_input_stats *s, uint64_t now, const char *path, bool consume,
                          char *out, size_t size) {
    if (!s || !out || size == 0) return 0;
    // Not due yet, or the clock is behind the interval's start: nothing is written and counting
    // goes on.
    if (now < s->interval_start || now - s->interval_start < MW_STATS_INTERVAL_NS) return 0;
    double seconds = static_cast<double>(now - s->interval_start) / 1e9;
    Writer w{out, size};
    w.add("[input] stats interval_s=%.3f path=%s consume=%d types_seen_forwarded_consumed={",
          seconds, path ? path : "paused", consume ? 1 : 0);
    for (int k = 0; k < MW_STATS_KINDS; k++)
        w.add("%s%s:%llu/%llu/%llu", k ? "," : "", kKindNames[k],
              static_cast<unsigned long long>(s->kinds[k][0]),
              static_cast<unsigned long long>(s->kinds[k][1]),
              static_cast<unsigned long long>(s->kinds[k][2]));
    w.add("}");
    add_hist(w, "callback", s->callback);
    add_hist(w, "callback_to_sent", s->callback_to_sent);
    add_hist(w, "event_to_sent", s->event_to_sent);
    // Nanoseconds divided by 1e3, so this mean is in microseconds while the histograms above print
    // milliseconds.
    double space_mean =
        s->space_count ? static_cast<double>(s->space_total) / 1e3 / static_cast<double>(s->space_count)
                       : 0;
    w.add(" invalid_timestamp=%llu tap_timeout=%llu tap_user_disabled=%llu "
          "rounding_loss_x_y=%.6f/%.6f edge_switches=%llu edge_per_min=%.3f "
          "space_us_n_mean_max=%llu/%.3f/%.3f untapped_sent=%llu",
          static_cast<unsigned long long>(s->invalid_timestamp),
          static_cast<unsigned long long>(s->tap_timeout),
          static_cast<unsigned long long>(s->tap_user_disabled), s->rounding_x, s->rounding_y,
          static_cast<unsigned long long>(s->edge_switches),
          static_cast<double>(s->edge_switches) * 60 / seconds,
          static_cast<unsigned long long>(s->space_count), space_mean,
          static_cast<double>(s->space_max) / 1e3, static_cast<unsigned long long>(s->untapped_sent));
    // The lane's thread goes on counting: one copy, so the mean and p95 agree with the bins.
    uint64_t bins[MW_TRANSIT_BINS];
    for (int b = 0; b < MW_TRANSIT_BINS; b++)
        bins[b] = s->transit_bins[b].load();
    uint64_t tcount = s->transit_count.load(), ttotal = s->transit_total.load();
    uint64_t tmax = s->transit_max.load(), toverflow = s->transit_overflow.load();
    double tmean = tcount ? ms(ttotal) / static_cast<double>(tcount) : 0;
    uint64_t tp95 = percentile(bins, MW_TRANSIT_BINS, tcount, kTransitBinNs, tmax);
    // The two positions are loaded one after the other, so a send and its answer in between can
    // put the read position ahead. The comparison below then prints 0 in flight instead of a
    // wrapped number.
    uint64_t wpos = s->transit_write.load(), rpos = s->transit_read.load();
    w.add(" mouse_transit_ms_n_mean_p95_max=%llu/%.3f/%.3f/%.3f",
          static_cast<unsigned long long>(tcount), tmean, ms(tp95), ms(tmax));
    w.add(" mouse_transit_packets_sent_closed_dropped_in_flight=%llu/%llu/%llu/%llu",
          static_cast<unsigned long long>(s->transit_sent.load()),
          static_cast<unsigned long long>(s->transit_closed.load()),
          static_cast<unsigned long long>(s->transit_dropped.load()),
          static_cast<unsigned long long>(wpos > rpos ? wpos - rpos : 0));
    w.add(" mouse_transit_overflow=%llu", static_cast<unsigned long long>(toverflow));
    w.add(" mouse_transit_hist_ms=");
    int listed = 0, left_out = 0;
    for (int b = 0; b < MW_TRANSIT_BINS; b++) {
        if (!bins[b]) continue;
        // Empty bins do not use up the limit. With 50 filled bins, 48 are listed and the text ends
        // in ",+2".
        if (listed == kTransitListMax) {
            left_out++;
            continue;
        }
        w.add("%s%d:%llu", listed ? "," : "", b,
              static_cast<unsigned long long>(bins[b]));
        listed++;
    }
    if (left_out) w.add(",+%d", left_out);
    if (!listed) w.add("-");
    // A line that did not fit clears nothing, so the counts and the interval's start carry over to
    // the next call.
    if (!w.ok) return 0;
    clear_all(s);
    s->interval_start = now;
    return 1;
}

// Writes the line twice. The first pass, with plain loads, tests that it fits before any counter
// is touched; the second prints the values actually taken.
bool mw_input_stats_gesture_line(mw_input_stats *s, char *out, size_t size) {
    if (!s || !out || size == 0) return false;
    auto write = [&](const uint64_t *v) {
        // The values are printed by index, three for gestures and then six for dock swipes, so the
        // outcome numbers must keep that order.
        int n = snprintf(out, size,
                         "gesture29_seen_back_consumed=%llu/%llu/%llu "
                         "dock30_seen_back_consumed_queued_dropped_forwarded=%llu/%llu/%llu/%llu/"
                         "%llu/%llu",
                         static_cast<unsigned long long>(v[0]), static_cast<unsigned long long>(v[1]),
                         static_cast<unsigned long long>(v[2]), static_cast<unsigned long long>(v[3]),
                         static_cast<unsigned long long>(v[4]), static_cast<unsigned long long>(v[5]),
                         static_cast<unsigned long long>(v[6]), static_cast<unsigned long long>(v[7]),
                         static_cast<unsigned long long>(v[8]));
        return n >= 0 && static_cast<size_t>(n) < size;
    };
    uint64_t v[MW_OUTCOME_COUNT];
    for (int i = 0; i < MW_OUTCOME_COUNT; i++)
        v[i] = s->outcomes[i].load();
    if (!write(v)) return false;
    // The exchange takes and zeroes a counter in one step, so an outcome noted meanwhile is either
    // in this line or left for the next.
    for (int i = 0; i < MW_OUTCOME_COUNT; i++)
        v[i] = s->outcomes[i].exchange(0);
    if (write(v)) return true;
    // Counts may have gained digits since the first pass and no longer fit. They are added back
    // rather than stored, which keeps outcomes noted in the meantime.
    for (int i = 0; i < MW_OUTCOME_COUNT; i++)
        s->outcomes[i].fetch_add(v[i]);
    return false;
}
