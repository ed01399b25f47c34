/*
 * Counts the live heap blocks by class or by size and prints what has grown since the census
 * before. A run first lists the runtime's classes, then walks the heap, where visit matches each
 * block's first word against that sorted list and puts unmatched blocks into size buckets. Only
 * after a complete walk does the current census become the previous one, so a failed run leaves
 * the state as it was. The report ranks classes by added blocks and buckets by added bytes.
 */
#include "receiver/base/leak_census.h"

#include "platform/sysinfo/heap_stats.h"
#include "platform/sysinfo/sysinfo.h"

#include <algorithm>
#include <new>

namespace {

constexpr double kMiB = 1048576.0;
// Clears the low three bits and everything from bit 47 up, so a first word that carries extra bits
// there can still equal a class address.
constexpr uintptr_t kPointerBits = 0x7FFFFFFFFFF8ull;
constexpr size_t kClassLines = 10;
constexpr size_t kBucketLines = 8;

struct Walk {
    mw_census_data *data;
};

void visit(void *user, uintptr_t, size_t size, uintptr_t first_word) {
    mw_census_data &d = *static_cast<Walk *>(user)->data;
    d.total_blocks += 1;
    d.total_bytes += size;
    // Smaller blocks skip the class lookup and are counted by size alone.
    if (size >= 16) {
        uintptr_t cls = first_word & kPointerBits;
        auto it = std::lower_bound(d.classes.begin(), d.classes.end(), cls);
        if (it != d.classes.end() && *it == cls) {
            // The position in classes is also the index into class_blocks and class_bytes, so the
            // three must keep the same order and length.
            size_t i = static_cast<size_t>(it - d.classes.begin());
            d.class_blocks[i] += 1;
            d.class_bytes[i] += size;
            return;
        }
    }
    // Reached only by blocks without a known class, so a block adds to a class or to a bucket, not
    // both; the totals above include either kind.
    size_t b = mw_census_bucket(size);
    d.bucket_blocks[b] += 1;
    d.bucket_bytes[b] += size;
}

// The runtime's classes, ascending, with zeroed counters. False when memory ran out.
bool list_classes(mw_census_data &d) {
    try {
        // The call without a buffer asks for the number of classes. With none, the list stays
        // empty and the census goes on with size buckets alone.
        long n = mw_heap_list_classes(nullptr, 0);
        if (n <= 0) return true;
        d.classes.resize(static_cast<size_t>(n));
        long got = mw_heap_list_classes(d.classes.data(), d.classes.size());
        // The number may differ between the two calls, so the list is cut to what was both
        // reported and given room.
        d.classes.resize(got < 0 ? 0 : std::min(static_cast<size_t>(got), d.classes.size()));
        // The binary searches in visit and previous_class_blocks need ascending order, and a
        // duplicate would leave an entry whose counters are never used.
        std::sort(d.classes.begin(), d.classes.end());
        d.classes.erase(std::unique(d.classes.begin(), d.classes.end()), d.classes.end());
        // Sized here, after duplicates are gone and before the walk, so visit only adds to
        // existing counters and does not allocate while the heap is being walked.
        d.class_blocks.assign(d.classes.size(), 0);
        d.class_bytes.assign(d.classes.size(), 0);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

size_t previous_class_blocks(const mw_census &s, uintptr_t cls) {
    const mw_census_data &p = s.previous;
    auto it = std::lower_bound(p.classes.begin(), p.classes.end(), cls);
    // A class the previous census did not list counts as 0, so all its blocks show as growth.
    if (it == p.classes.end() || *it != cls) return 0;
    return p.class_blocks[static_cast<size_t>(it - p.classes.begin())];
}

void report(const mw_census &s, FILE *stream) {
    const mw_census_data &d = s.current;
    fprintf(stream, "[leak] census: %zu blocks, %.1f MB in malloc; footprint %.1f MB\n",
            d.total_blocks, static_cast<double>(d.total_bytes) / kMiB, mw_task_footprint_mb());
    // Without a previous census the figures are totals rather than growth, and the plus sign is
    // left out.
    const char *plus = s.has_previous ? "+" : "";

    struct Growth {
        size_t index;
        long long growth;
    };
    std::vector<Growth> classes;
    for (size_t i = 0; i < d.classes.size(); ++i) {
        long long prev =
            s.has_previous ? static_cast<long long>(previous_class_blocks(s, d.classes[i])) : 0;
        // Signed arithmetic lets a class that shrank come out negative; unsigned counts would wrap
        // to a huge growth.
        classes.push_back({i, static_cast<long long>(d.class_blocks[i]) - prev});
    }
    // Being stable, the sort keeps classes with equal growth in address order.
    std::stable_sort(classes.begin(), classes.end(),
                     [](const Growth &a, const Growth &b) { return a.growth > b.growth; });
    for (size_t k = 0; k < classes.size() && k < kClassLines; ++k) {
        const Growth &g = classes[k];
        // The list is in descending order, so nothing after the first entry without growth can
        // have any.
        if (g.growth <= 0) break;
        const char *name = mw_heap_class_name(d.classes[g.index]);
        fprintf(stream, "[leak]   %s %s%lld (now %zu, %.2f MB)\n", name ? name : "?", plus,
                g.growth, d.class_blocks[g.index],
                static_cast<double>(d.class_bytes[g.index]) / kMiB);
    }

    struct BucketGrowth {
        size_t bucket;
        long long bytes;
        long long blocks;
    };
    std::vector<BucketGrowth> buckets;
    for (size_t b = 0; b < MW_CENSUS_BUCKETS; ++b) {
        long long pb = s.has_previous ? static_cast<long long>(s.previous.bucket_bytes[b]) : 0;
        long long pn = s.has_previous ? static_cast<long long>(s.previous.bucket_blocks[b]) : 0;
        buckets.push_back({b, static_cast<long long>(d.bucket_bytes[b]) - pb,
                           static_cast<long long>(d.bucket_blocks[b]) - pn});
    }
    std::stable_sort(
        buckets.begin(), buckets.end(),
        [](const BucketGrowth &a, const BucketGrowth &b) { return a.bytes > b.bytes; });
    for (size_t k = 0; k < buckets.size() && k < kBucketLines; ++k) {
        const BucketGrowth &g = buckets[k];
        if (g.bytes <= 0) break;
        fprintf(stream,
                "[leak]   size %zu+ bytes: %s%.2f MB, %s%lld blocks (now %zu blocks, %.1f MB)\n",
                mw_census_bucket_floor(g.bucket), plus, static_cast<double>(g.bytes) / kMiB, plus,
                g.blocks, d.bucket_blocks[g.bucket],
                static_cast<double>(d.bucket_bytes[g.bucket]) / kMiB);
    }
}

} // namespace

size_t mw_census_bucket(size_t size) {
    // Below 4096 each bucket spans 16 bytes: size 100 goes to bucket 6, which starts at 96.
    if (size < 4096) return size / 16;
    size_t b = 256;
    // From 4096 on, each bucket covers a doubling: 4096 to 8191 is bucket 256, and 10000 falls in
    // 257. The last bucket takes everything larger.
    for (size_t floor = 8192; floor <= size && b < MW_CENSUS_BUCKETS - 1; floor *= 2)
        ++b;
    return b;
}

size_t mw_census_bucket_floor(size_t bucket) {
    if (bucket < 256) return 16 * bucket;
    // The inverse for the doubling buckets: 257 gives 4096 << 1 = 8192.
    return static_cast<size_t>(4096) << (bucket - 256);
}

double mw_task_footprint_mb(void) {
    int64_t bytes = 0;
    // A footprint that cannot be read is given as -1, which the reports print as it is.
    if (mw_sysctl_number("task.phys_footprint", &bytes) != 0 || bytes < 0) return -1;
    return static_cast<double>(bytes) / kMiB;
}

size_t mw_leak_census_run(mw_census *state, FILE *stream) {
    if (!state) return 0;
    mw_census_data fresh;
    if (!list_classes(fresh)) return 0;
    Walk w{&fresh};
    // When the walk fails, the stream gets the allocator's total if there is one, and the return
    // value is 0.
    if (mw_heap_walk(visit, &w) != 0) {
        if (stream) {
            uint64_t bytes = 0;
            if (mw_heap_bytes_in_use(&bytes) == 0)
                fprintf(stream,
                        "[leak] census: live blocks cannot be counted here (the allocator lists "
                        "none); %.1f MB in malloc; footprint %.1f MB\n",
                        static_cast<double>(bytes) / kMiB, mw_task_footprint_mb());
            else
                fprintf(stream,
                        "[leak] census: live blocks cannot be counted here (the allocator lists "
                        "none); malloc total unknown; footprint %.1f MB\n",
                        mw_task_footprint_mb());
        }
        return 0;
    }
    // The first run has nothing to hand on, so its report has no comparison.
    if (state->has_current) {
        // Must happen before fresh is moved into current, or the figures to compare with would be
        // lost.
        state->previous = std::move(state->current);
        state->has_previous = true;
    }
    state->current = std::move(fresh);
    state->has_current = true;
    if (stream) report(*state, stream);
    return state->current.total_blocks;
}

size_t mw_leak_census(FILE *stream) {
    // Lives as long as the process, so each call here is compared with the last one that
    // succeeded.
    static mw_census state;
    return mw_leak_census_run(&state, stream);
}
