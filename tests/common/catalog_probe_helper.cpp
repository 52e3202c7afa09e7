// Prints one catalog text, so tests can watch how a process loads its catalog.
// With a thread count as argument, that many threads make the process's first
// lookup at the same moment, and the line tells how many of them got the text.
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/common/message_catalog.h"
#include "core/common/utf16_string.h"

namespace {

std::string Lookup() {
    const char16_t* text = GetMessageText(Msg::FileReadError);
    return text ? Common::ToUtf8(text) : "(null)";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("%s\n", Lookup().c_str());
        return 0;
    }
    const int count = std::atoi(argv[1]);
    std::latch start(count);
    std::vector<std::string> texts(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index) {
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            texts[static_cast<std::size_t>(index)] = Lookup();
        });
    }
    int found = 0;
    for (int index = 0; index < count; ++index) {
        threads[static_cast<std::size_t>(index)].join();
        if (texts[static_cast<std::size_t>(index)] == texts[0] && texts[0] != "(null)") ++found;
    }
    std::printf("%d of %d: %s\n", found, count, texts[0].c_str());
    return 0;
}
