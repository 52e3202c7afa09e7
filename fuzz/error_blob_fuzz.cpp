// The error blob reader: no blob may make it or the formatting of what it read
// raise or crash, and what it read must survive a second trip through a blob
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "core/common/error_blob.h"
#include "fuzz/fuzz_check.h"

namespace {

bool SameBytes(const Common::ErrorBlob& first, const Common::ErrorBlob& second) {
    return first.size == second.size &&
           (first.size == 0 || std::memcmp(first.bytes.get(), second.bytes.get(), first.size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const Common::Error read = Common::DeserializeError(data, size);
        const String text = Common::FormatError(read);
        const Common::ErrorBlob blob = Common::SerializeError(read);
        const Common::Error again = Common::DeserializeError(blob.bytes.get(), blob.size);
        FUZZ_CHECK(Common::FormatError(again) == text);
        FUZZ_CHECK(SameBytes(Common::SerializeError(again), blob));
    } catch (...) {
        FUZZ_CHECK(!"a malformed blob raised");
    }
    return 0;
}
