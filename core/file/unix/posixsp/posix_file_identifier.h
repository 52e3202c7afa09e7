#pragma once
// the_identifier: the entry identity handed out by the POSIX iterators. It names
// an entry by its native (locale-encoded) name only, so an identifier taken in
// one directory names the entry of the same name in any directory it is given
// to. Copies share one immutable, reference-counted block.
#include <atomic>
#include <cstdint>

#include "core/include/file/dir.h"

class the_identifier final : public file_identifier {
public:
    // A new identifier, or null when memory runs out. `key` (may be null when
    // `keyLength` is 0) is copied; the POSIX iterators pass the native name with
    // its terminator. An empty name without key shares one process-wide block.
    static the_identifier* Create(const char16_t* name, const char* key, std::uint32_t keyLength);
    ~the_identifier() override;
    the_identifier& operator=(const the_identifier&) = delete;

    file_identifier* Clone() const override;

    const char16_t* Name() const noexcept;
    // The key bytes, or null when there are none.
    const char* Key() const noexcept;

private:
    struct Block;
    explicit the_identifier(Block* shared) noexcept;
    static Block* SharedEmptyBlock() noexcept;

    Block* block_;
};
