/*
 * Converts between UTF-16 and UTF-8 and widens single-byte text. Both converters clear the output
 * first and stop at a zero unit or after count units. Utf16ToUtf8 writes one to four bytes per
 * character, joining a high surrogate with the low one that follows it. Utf8ToUtf16 picks a branch
 * by the lead byte's pattern and checks every continuation byte against the count. Over-long or
 * surrogate sequences are replaced or kept according to EncodedSurrogates, and the result flag is
 * cleared.
 */
#include "core/common/utf16_string.h"

#include <cstring>

namespace Common {

bool Utf16ToUtf8(std::string& out, const char16_t* units, std::size_t count) {
    out.clear();
    if (!units) return true;
    // With kWholeText as the count, only the zero unit ends the loop.
    for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
        std::uint32_t u = units[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives (0x3D << 10 | 0x200) + 0x10000 = 0x1F600, written as four
            // bytes.
            std::uint32_t cp = (((u & 0x3FF) << 10) | (units[i + 1] & 0x3FF)) + 0x10000;
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            ++i;
        } else {
            // Lone surrogates included: they keep their value as a three-byte form.
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return true;
}

namespace {

bool IsContinuation(const unsigned char* bytes, std::size_t at, std::size_t count) {
    // A zero byte never counts as a continuation, so a sequence cut short before the terminator
    // falls to the one-byte U+FFFD branch.
    return at < count && bytes[at] != 0 && (bytes[at] & 0xC0) == 0x80;
}

bool IsSurrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// An over-long form, or a surrogate's, of `value` (below U+10000): text from
// outside sees no character in it, since a device that sends C0 9B has sent
// no escape character; the error blob gets the unit it wrote back.
char16_t ReadIllFormed(std::uint32_t value, EncodedSurrogates surrogates) {
    return surrogates == EncodedSurrogates::Keep ? static_cast<char16_t>(value) : char16_t{0xFFFD};
}

}  // namespace

bool Utf8ToUtf16(String& out, const char* text, std::size_t count, EncodedSurrogates surrogates) {
    out.clear();
    if (!text) return true;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    bool ok = true;
    std::size_t i = 0;
    while (i < count && b[i] != 0) {
        unsigned char b0 = b[i];
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
        } else if ((b0 & 0xE0) == 0xC0 && IsContinuation(b, i + 1, count)) {
            const std::uint32_t v = ((b0 & 0x1F) << 6) | (b[i + 1] & 0x3F);
            // Two-byte forms of 0x00-0x7F are over-long. For example, C1 81 gives v = (1 << 6) | 1
            // = 0x41.
            const bool overLong = v <= 0x7F;
            out.push_back(overLong ? ReadIllFormed(v, surrogates) : static_cast<char16_t>(v));
            ok = ok && !overLong;
            i += 2;
        } else if ((b0 & 0xF0) == 0xE0 && IsContinuation(b, i + 1, count) && IsContinuation(b, i + 2, count)) {
            const std::uint32_t v = ((b0 & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F);
            const bool overLong = v <= 0x7FF;
            // ED A0 80 decodes to 0xD800, a surrogate. E0 9F BF decodes to 0x7FF, which is
            // over-long.
            if (overLong || IsSurrogate(v)) {
                out.push_back(ReadIllFormed(v, surrogates));
                // The writer's own form of a lone surrogate is the one ill-formed
                // sequence that the error blob reads back as well-formed.
                ok = ok && !overLong && surrogates == EncodedSurrogates::Keep;
            } else {
                out.push_back(static_cast<char16_t>(v));
            }
            i += 3;
        } else if ((b0 & 0xF8) == 0xF0 && IsContinuation(b, i + 1, count) && IsContinuation(b, i + 2, count) &&
                   IsContinuation(b, i + 3, count)) {
            std::uint32_t cp = ((b0 & 0x07) << 18) | ((b[i + 1] & 0x3F) << 12) | ((b[i + 2] & 0x3F) << 6) |
                               (b[i + 3] & 0x3F);
            // Four-byte forms below U+10000 are over-long and clear ok even with Keep.
            if (cp < 0x10000) {
                out.push_back(ReadIllFormed(cp, surrogates));
                ok = false;
            } else if (cp <= 0x10FFFF) {
                // Example: U+1F600 gives cp - 0x10000 = 0xF600, so the pair is D800|0x3D = D83D
                // and DC00|0x200 = DE00.
                out.push_back(static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
            } else {
                // Values above U+10FFFF (F4 90 80 80 and up) have no UTF-16 form.
                out.push_back(0xFFFD);
                ok = false;
            }
            i += 4;
        } else {
            // An unknown lead byte, a stray continuation byte or a cut-short sequence costs one
            // U+FFFD and one byte, and the next byte is decoded afresh.
            out.push_back(0xFFFD);
            ok = false;
            ++i;
        }
    }
    return ok;
}

String WidenAscii(const char* text) {
    String out;
    // Bytes are taken unsigned, so 0xE9 becomes U+00E9 rather than a sign-extended unit. A null
    // text is dereferenced here, unlike in WidenAsciiBuffer.
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

std::unique_ptr<char16_t[]> WidenAsciiBuffer(const char* text) {
    if (!text) return nullptr;
    std::size_t n = std::strlen(text);
    // n + 1 units are allocated so the copy carries its own terminator.
    std::unique_ptr<char16_t[]> out(new char16_t[n + 1]);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[n] = 0;
    return out;
}

}  // namespace Common
