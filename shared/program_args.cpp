/*
 * Sorts command-line arguments into known, help and unknown, and prints usage text.
 */
#include "shared/program_args.h"

#include <cstdio>
#include <cstring>

int mw_args_sort(const char *program, const char *arg, const char *const *known) {
    // A null argument counts as known, so nothing is reported for it.
    if (!arg) return MW_ARG_KNOWN;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return MW_ARG_HELP;
    // A null list simply has no options.
    for (const char *const *k = known; k && *k; ++k)
        if (strcmp(arg, *k) == 0) return MW_ARG_KNOWN;
    fprintf(stderr, "%s: unknown option \"%s\" ignored (--help lists the options)\n",
            program ? program : "", arg);
    return MW_ARG_UNKNOWN;
}

void mw_args_print_usage(const char *usage) {
    if (usage) fputs(usage, stdout);
    fflush(stdout);
}
