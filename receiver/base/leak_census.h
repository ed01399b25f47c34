// The memory census: counts live heap blocks by the class they are an instance of and by size,
// and reports what grew since the last census. Turned on by the "leak-census" marker file.
//
// Here the allocator cannot list its live blocks (see platform/sysinfo/heap_stats.h): the
// census then reports the allocator's byte total and the process footprint, says that blocks
// cannot be counted, and keeps no census to compare against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

constexpr size_t MW_CENSUS_BUCKETS = 272;

struct mw_census_data {
    std::vector<uintptr_t> classes; // ascending
    std::vector<size_t> class_blocks;
    std::vector<uint64_t> class_bytes;
    size_t bucket_blocks[MW_CENSUS_BUCKETS] = {};
    uint64_t bucket_bytes[MW_CENSUS_BUCKETS] = {};
    size_t total_blocks = 0;
    uint64_t total_bytes = 0;
};

// What one census keeps for the next.
struct mw_census {
    bool has_current = false;
    mw_census_data current;
    bool has_previous = false;
    mw_census_data previous;
};

// Runs a census with the process-wide state and prints its report when stream is not null.
// Returns the total block count (0 when blocks cannot be counted).
size_t mw_leak_census(FILE *stream);
// The same with a state of the caller's.
size_t mw_leak_census_run(mw_census *state, FILE *stream);

// The size bucket of a block, and a bucket's printed lower bound.
size_t mw_census_bucket(size_t size);
size_t mw_census_bucket_floor(size_t bucket);

// The process's physical footprint in MiB, or -1 when unknown.
double mw_task_footprint_mb(void);
