// What the process's memory allocator can tell about its live blocks, for the memory census.
//
// The census wants every live block (address, size and first word) and the runtime's class
// list, so it can count blocks by class and by size. The allocator here (glibc's malloc, or a
// sanitizer's allocator in checked builds) keeps no list of the blocks it handed out that a
// program could walk, and there is no class runtime: the real backend answers "cannot walk" and
// no classes, and gives only the allocator's own totals. Tests install a backend that walks a
// heap of their making.
#pragma once

#include <cstddef>
#include <cstdint>

// Called once for each live block.
using mw_heap_visit = void (*)(void *user, uintptr_t addr, size_t size, uintptr_t first_word);

struct mw_heap_ops {
    // The runtime's classes: writes up to cap addresses into addrs and returns how many there
    // are in all (so a call with cap 0 asks for the count); -1 when they cannot be listed.
    long (*list_classes)(void *ctx, uintptr_t *addrs, size_t cap);
    // A class's name, or null.
    const char *(*class_name)(void *ctx, uintptr_t cls);
    // Visits every live block, each heap locked while it is walked. 0, or -1 when the blocks
    // cannot be walked here (nothing was visited).
    int (*walk)(void *ctx, mw_heap_visit visit, void *user);
    // Bytes in live blocks, as the allocator counts them; 0, or -1 when unknown.
    int (*bytes_in_use)(void *ctx, uint64_t *bytes);
};

// Installs a backend; null puts the real one back.
void mw_heap_use(const mw_heap_ops *ops, void *ctx);

long mw_heap_list_classes(uintptr_t *addrs, size_t cap);
const char *mw_heap_class_name(uintptr_t cls);
int mw_heap_walk(mw_heap_visit visit, void *user);
int mw_heap_bytes_in_use(uint64_t *bytes);
