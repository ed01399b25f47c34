// The command-line conventions the three programs share: "--help" (or "-h") prints the
// program's usage on standard output and ends it with status 0; an argument the program does
// not know is named on standard error and otherwise ignored, so a launcher that passes
// something extra never stops a program from starting.
#pragma once

enum {
    MW_ARG_KNOWN = 0,
    MW_ARG_HELP = 1,    // the caller prints its usage (mw_args_print_usage) and exits 0
    MW_ARG_UNKNOWN = 2, // already reported
};

// Sorts one argument. known: the program's own options, ended by a null pointer.
int mw_args_sort(const char *program, const char *arg, const char *const *known);
// Prints the usage text to standard output.
void mw_args_print_usage(const char *usage);
