#pragma once
// Replaces every form of the global allocation functions, the aligned ones
// included, for tests that make allocations fail one by one. Include it in
// exactly one source file of a program, and define AllocationFailsNow there.
// Blocks are taken and given back by the same pair; only the throwing forms
// ever fail: a caller of a nothrow form reports its null as an error of its
// own (a file error, say), which is not the out-of-memory error these tests
// hold the program to. The blocks held are counted (HeldBytes()).
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/held_bytes.h"

// Whether the allocation being made now is the one to fail.
bool AllocationFailsNow();

namespace {

std::atomic<std::ptrdiff_t> heldBytes{0};

void* Held(void* block) {
    if (block) heldBytes += static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    return block;
}

void Release(void* block) {
    if (block) heldBytes -= static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    std::free(block);
}

// As the standard allocation functions do, a failure calls the new handler,
// which may free memory and have the allocation made again, or throw.
template <typename Allocate>
void* AllocateOrCallHandler(Allocate allocate) {
    bool failing = AllocationFailsNow();
    for (;;) {
        if (!failing)
            if (void* block = allocate()) return Held(block);
        failing = false;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* AllocateOrFail(std::size_t size) {
    return AllocateOrCallHandler([&] { return std::malloc(size ? size : 1); });
}

// posix_memalign, unlike aligned_alloc, takes a size that is no multiple of
// the alignment; it wants at least the alignment of a pointer.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    std::size_t bytes = static_cast<std::size_t>(alignment);
    if (bytes < sizeof(void*)) bytes = sizeof(void*);
    void* block = nullptr;
    return ::posix_memalign(&block, bytes, size ? size : 1) == 0 ? block : nullptr;
}

void* AllocateAlignedOrFail(std::size_t size, std::align_val_t alignment) {
    return AllocateOrCallHandler([&] { return AllocateAligned(size, alignment); });
}

}  // namespace

std::ptrdiff_t HeldBytes() { return heldBytes; }

void* operator new(std::size_t size) { return AllocateOrFail(size); }
void* operator new[](std::size_t size) { return AllocateOrFail(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Held(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Held(std::malloc(size ? size : 1)); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrFail(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrFail(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Held(AllocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Held(AllocateAligned(size, alignment));
}
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
