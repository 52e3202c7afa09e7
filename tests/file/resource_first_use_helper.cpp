// Uses the resource archive before anything has looked up a message, so that
// opening the archive is what loads the message catalog, which in turn opens
// the archive from inside the first call.
#include <cstdio>

#include "core/common/message_catalog.h"
#include "core/common/zipopen.h"

int main() {
    si_dir* first = GetResourceArchive();
    si_dir* second = GetResourceArchive();
    const bool catalogLoaded = GetMessageText(Msg::FileReadError) != nullptr;
    std::printf("archive=%d same=%d catalog=%d\n", first != nullptr, first == second,
                catalogLoaded);
    return 0;
}
