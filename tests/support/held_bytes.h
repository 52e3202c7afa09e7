#pragma once
// What a test program holds through the global allocation functions, for
// programs that replace them (failing_allocation.h).
#include <cstddef>

// Bytes held now: the usable size of every block not yet given back.
std::ptrdiff_t HeldBytes();
