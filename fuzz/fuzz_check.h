#pragma once
// The harnesses' own findings: a property of the code under test that failed.
// It ends the process like a sanitizer report, so libFuzzer keeps the input and
// a replay fails its test.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
