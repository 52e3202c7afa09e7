// The message catalog check: a catalog it accepts must let every lookup read a
// whole, terminated text inside the catalog's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/common/message_catalog.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    // A copy of exactly `size` bytes: an accepted entry that leads past them is
    // a heap overflow the sanitizer reports.
    const auto bytes = std::make_unique<unsigned char[]>(size + (size == 0));
    if (size) std::memcpy(bytes.get(), data, size);
    if (!IsValidCatalog(bytes.get(), static_cast<std::uint32_t>(size))) return 0;
    // The catalog format (value 748 in word 1) has 747 entries from byte 8 on.
    constexpr std::uint32_t kEntriesStart = 8;
    constexpr std::uint32_t kEntryCount = 747;
    FUZZ_CHECK(kEntriesStart + 4 * kEntryCount <= size);
    for (std::uint32_t i = 0; i < kEntryCount; ++i) {
        const std::uint32_t entry = kEntriesStart + 4 * i;
        std::uint32_t offset = 0;
        std::memcpy(&offset, bytes.get() + entry, sizeof offset);
        const std::uint64_t text = std::uint64_t{entry} + offset;
        FUZZ_CHECK(text % 2 == 0 && text + 2 <= size);
        std::uint64_t at = text;
        while (bytes[at] != 0 || bytes[at + 1] != 0) {
            at += 2;
            FUZZ_CHECK(at + 2 <= size);
        }
    }
    return 0;
}
