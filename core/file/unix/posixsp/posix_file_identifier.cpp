/*
 * Implements the_identifier as a handle on one heap block that holds a reference count, the UTF-16
 * name and optional key bytes. Create sizes and fills the block, then wraps it. Clone makes
 * another handle on the same block and raises the count, and the destructor frees the block when
 * the last handle goes. Every identifier with an empty name and no key points at one static block,
 * whose extra initial count keeps it from ever reaching zero.
 */
#include "core/file/unix/posixsp/posix_file_identifier.h"

#include <cstddef>
#include <cstring>
#include <new>

// One allocation holds the header, the name units with their terminator, and
// the key bytes after them.
struct the_identifier::Block {
    // The number of the_identifier objects pointing at this block, plus one for the static empty
    // block.
    std::atomic<std::uint32_t> references;
    const char* key;  // inside this block, or null

    // The name starts right after the header, where Create reserves room for it.
    char16_t* Name() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
};

namespace {

std::size_t UnitsOf(const char16_t* text) {
    std::size_t units = 0;
    if (text != nullptr)
        while (text[units] != 0) ++units;
    return units;
}

}  // namespace

the_identifier::Block* the_identifier::SharedEmptyBlock() noexcept {
    // Never freed: its count starts at one that no identifier owns.
    struct EmptyBlock {
        Block header;
        char16_t name[1];
    };
    static EmptyBlock empty{{{1}, nullptr}, {0}};
    return &empty.header;
}

the_identifier::the_identifier(Block* shared) noexcept : block_(shared) {
    // A fresh block starts at 0, so its first handle brings the count to 1.
    block_->references.fetch_add(1, std::memory_order_relaxed);
}

the_identifier* the_identifier::Create(const char16_t* name, const char* key, std::uint32_t keyLength) {
    const std::size_t nameUnits = UnitsOf(name);
    // A non-null key with keyLength 0 is ignored here, as it is below.
    if (nameUnits == 0 && keyLength == 0) return new (std::nothrow) the_identifier(SharedEmptyBlock());

    const std::size_t nameBytes = (nameUnits + 1) * sizeof(char16_t);
    // operator new gives memory aligned for every header field.
    void* memory = ::operator new(sizeof(Block) + nameBytes + keyLength, std::nothrow);
    if (memory == nullptr) return nullptr;
    Block* block = new (memory) Block{{0}, nullptr};
    char16_t* ownName = block->Name();
    if (nameUnits != 0) std::memcpy(ownName, name, nameUnits * sizeof(char16_t));
    ownName[nameUnits] = 0;
    if (keyLength != 0) {
        // Key bytes follow the name's terminator: a 3-unit name takes 8 bytes, so the key begins 8
        // bytes after Name().
        char* ownKey = reinterpret_cast<char*>(ownName) + nameBytes;
        std::memcpy(ownKey, key, keyLength);
        block->key = ownKey;
    }
    auto* identifier = new (std::nothrow) the_identifier(block);
    // The block was never counted by any handle, so it is freed directly.
    if (identifier == nullptr) {
        block->~Block();
        ::operator delete(memory);
    }
    return identifier;
}

the_identifier::~the_identifier() {
    // Only the handle that drops the count from 1 to 0 frees the block; acq_rel orders every
    // earlier use of it before the free.
    if (block_->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    block_->~Block();
    ::operator delete(static_cast<void*>(block_));
}

file_identifier* the_identifier::Clone() const { return new (std::nothrow) the_identifier(block_); }

const char16_t* the_identifier::Name() const noexcept { return block_->Name(); }

const char* the_identifier::Key() const noexcept { return block_->key; }
