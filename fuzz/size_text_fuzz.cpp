// Size texts: a size without a suffix reads as the C library reads the number,
// a suffix multiplies the number before it exactly (a suffix without digits is
// 0), and a size printed back reads as the same size within the six digits
// printed.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "enterprise/rsm/mtx/hcl/size_text.h"
#include "fuzz/fuzz_check.h"

namespace {

// What a suffix multiplies by, taken from the parser itself (1 followed by the
// suffix); 0 for a character that is no suffix.
std::uint64_t Factor(char suffix) {
    if (suffix >= '0' && suffix <= '9') return 0;
    const std::uint64_t factor = Hcl::ParseSize(std::string("1") + suffix);
    return factor == Hcl::kInvalidSize ? 0 : factor;
}

void CheckPrinted(std::uint64_t size) {
    const std::string printed = Hcl::FormatSize(size);
    FUZZ_CHECK(!printed.empty());
    const std::uint64_t factor = Factor(printed.back());
    const double number = std::strtod(printed.c_str(), nullptr);
    const double value = number * static_cast<double>(factor ? factor : 1);
    FUZZ_CHECK(std::fabs(value - static_cast<double>(size)) <= 5e-6 * static_cast<double>(size));
    if (factor == 0 && size < (std::uint64_t{1} << 63)) FUZZ_CHECK(Hcl::ParseSize(printed) == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::uint64_t parsed = Hcl::ParseSize(text);
    if (size >= 8) {
        std::uint64_t raw = 0;
        for (int i = 0; i < 8; ++i) raw = raw << 8 | data[i];
        CheckPrinted(raw);
    }
    if (parsed == Hcl::kInvalidSize || text.find('\0') != std::string::npos) return 0;
    // Sizes are byte counts of a test; the largest usable one is far below 2^63.
    FUZZ_CHECK(parsed < (std::uint64_t{1} << 63));
    CheckPrinted(parsed);
    const std::uint64_t factor = Factor(text.back());
    if (factor != 0) {
        // The suffix letter alone, without digits before it, is 0 of that unit.
        if (text.find_first_of("0123456789") >= text.size() - 1) {
            FUZZ_CHECK(parsed == 0);
            return 0;
        }
        const std::uint64_t number = Hcl::ParseSize(text.substr(0, text.size() - 1));
        FUZZ_CHECK(number != Hcl::kInvalidSize && number * factor == parsed && parsed / factor == number);
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long reference = std::strtoull(text.c_str(), &end, 0);
    FUZZ_CHECK(errno == 0 && *end == '\0' && reference == parsed);
    return 0;
}
