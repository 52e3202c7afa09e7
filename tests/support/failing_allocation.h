#pragma once
// Replaces every form of the global allocation functions, for tests that make
// allocations fail one by one. Include it in exactly one source file of a
// program, and define AllocationFailsNow there. Blocks are taken and given
// back by the same pair; only the throwing forms ever fail.
#include <cstdlib>
#include <new>

// Whether the allocation being made now is the one to fail.
bool AllocationFailsNow();

namespace {

void* AllocateOrFail(std::size_t size) {
    if (AllocationFailsNow()) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrFail(size); }
void* operator new[](std::size_t size) { return AllocateOrFail(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
