// Prints one catalog text, so tests can watch how a process loads its catalog.
#include <cstdio>

#include "core/common/message_catalog.h"
#include "core/common/utf16_string.h"

int main() {
    const char16_t* text = GetMessageText(Msg::FileReadError);
    std::printf("%s\n", text ? Common::ToUtf8(text).c_str() : "(null)");
    return 0;
}
