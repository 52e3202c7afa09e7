#pragma once
// Standard Base64 decoding for the report service's built-in addresses and
// credential, which the program keeps only in encoded form.
#include <string>

namespace Hcl {

// Blanks, tabs, line feeds and carriage returns are skipped anywhere. Padding
// is required; any other character, a group of one character or text after the
// padding makes the whole text invalid, and the result is then empty.
std::string DecodeBase64(const char* text);

}  // namespace Hcl
