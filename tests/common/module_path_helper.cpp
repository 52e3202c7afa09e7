// Prints where the program believes it lives: the byte path on the first line,
// then the UTF-16 form as hexadecimal code units separated by spaces.
#include <cstdio>

#include "core/common/module_path.h"

int main() {
    std::printf("%s\n", GetModulePath().c_str());
    for (char16_t unit : GetModulePathString())
        std::printf("%04X ", static_cast<unsigned>(unit));
    std::printf("\n");
    return 0;
}
