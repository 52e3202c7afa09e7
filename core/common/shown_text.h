#pragma once
// How texts the program did not write itself (values from configuration files,
// paths, names) appear in messages on the console and in the log: a huge text
// is cut and control characters are written as \xHH, so that such a text can
// neither flood the screen nor send escape sequences to the user's terminal.
// Only what is shown changes; errors keep their texts as they were given.
#include <cstddef>
#include <string_view>

#include "core/common/utf16_string.h"

namespace Common {

// A text longer than this many UTF-16 units is shown by its first
// kShownTextStart units and "...".
inline constexpr std::size_t kLongestShownText = 1024;
inline constexpr std::size_t kShownTextStart = 64;

// Appends `text` with every C0, DEL and C1 control character written as \xHH,
// except `keep`: a line end the caller lays out itself (0 keeps none).
void AppendEscapedText(String& out, std::u16string_view text, char16_t keep = 0);

// The text cut when longer than kLongestShownText (never inside a surrogate
// pair), then escaped as by AppendEscapedText.
String ShowText(std::u16string_view text, char16_t keep = 0);

}  // namespace Common
