#include "core/common/shown_text.h"

namespace Common {

namespace {

// C0, DEL and C1: the characters a terminal may take as part of a control
// sequence rather than print.
bool IsControlCharacter(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

void AppendEscapedText(String& out, std::u16string_view text, char16_t keep) {
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (char16_t c : text) {
        if (!IsControlCharacter(c) || (keep != 0 && c == keep)) {
            out.push_back(c);
            continue;
        }
        out += u"\\x";
        out.push_back(kDigits[(c >> 4) & 0xF]);
        out.push_back(kDigits[c & 0xF]);
    }
}

String ShowText(std::u16string_view text, char16_t keep) {
    std::u16string_view shown = text;
    if (text.size() > kLongestShownText) {
        shown = text.substr(0, kShownTextStart);
        if (IsHighSurrogate(shown.back())) shown.remove_suffix(1);
    }
    String out;
    out.reserve(shown.size() + 3);
    AppendEscapedText(out, shown, keep);
    if (shown.size() < text.size()) out += u"...";
    return out;
}

}  // namespace Common
