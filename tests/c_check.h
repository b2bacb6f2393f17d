/* The C interface tests' one assertion: CHECK(cond) reports a false condition with its file
 * and line and counts it in `failures`, and the program goes on, so that one run shows every
 * failed check; main() ends with a failing status when any was counted. C99, no extensions. */
#ifndef KV_TESTS_C_CHECK_H
#define KV_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

#endif
