/*
 * Decodes Base64 text into bytes one character at a time: ClassifyBase64 turns each character into
 * its six-bit value or a skip, pad or invalid marker, and DecodeBase64 packs four values into
 * three bytes, then finishes a padded last group. Any rejection returns an empty string, as does
 * null; text of only blanks decodes to nothing.
 */
#include "enterprise/rsm/mtx/hcl/base64.h"

#include <cstdint>

namespace Hcl {
namespace {

constexpr int kSkip = -1;
constexpr int kPad = -2;
constexpr int kInvalid = -3;

int ClassifyBase64(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return kPad;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return kSkip;
    return kInvalid;
}

}  // namespace

std::string DecodeBase64(const char* text) {
    std::string out;
    if (!text) return out;
    std::uint32_t group = 0;  // bits of the current group, six per character
    int groupLength = 0;      // characters in the current group
    int padding = 0;          // "=" seen so far; once set only more "=" may follow
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const int value = ClassifyBase64(*p);
        if (value == kSkip) continue;
        if (value == kInvalid) return {};
        if (value == kPad) {
            // "=" completes a group of two (with "==") or three characters.
            if (groupLength + padding < 2) return {};
            ++padding;
            if (groupLength + padding > 4) return {};
            continue;
        }
        if (padding != 0) return {};
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++groupLength == 4) {
            // group holds exactly 24 bits here; each cast keeps the low eight bits of its shift.
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            groupLength = 0;
        }
    }
    // Without padding the text must end on a complete group.
    if (padding == 0) return groupLength == 0 ? out : std::string();
    if (groupLength + padding != 4) return {};
    // Two characters hold 12 bits, one byte plus four spare: for 16 and 16, group is 1040 and 1040
    // >> 4 gives 65. Three characters hold 18 bits, two bytes plus two spare.
    if (groupLength == 2) {
        out.push_back(static_cast<char>(group >> 4));
    } else {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

}  // namespace Hcl
