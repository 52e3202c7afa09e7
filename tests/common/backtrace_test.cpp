/*
 * Checks how FormatBacktraceFrame lays out one frame text and how it caps the length, how
 * PrintBacktrace's numbered callback can stop the walk, and that no debugger is attached. A frame
 * of the form module(symbol+offset) [address] becomes a 30-wide module column, a 40-wide demangled
 * symbol column and a 6-wide offset column. Text without a parenthesis only fills the 40-wide
 * column.
 */
#include "core/common/backtrace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Pads on the right only; text already at or over `width` is returned as it is.
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

TEST(BacktraceTest, FormatsFrameTextsIntoAlignedColumns) {
    struct Case {
        const char* frame;
        std::string expected;
    } const cases[] = {
        {"./prog(_ZN3Foo3barEv+0x1a) [0x4005d0]",
         Pad("./prog", 30) + " ( " + Pad("Foo::bar()", 40) + "  + " + Pad("0x1a", 6) + ")  [0x4005d0]"},
        {"/lib/libc.so.6(+0x2a1ca) [0x7f00]",
         Pad("/lib/libc.so.6", 30) + " ( " + Pad("", 40) + "  + " + Pad("0x2a1ca", 6) + ")  [0x7f00]"},
        {"./prog(main) [0x1]", Pad("./prog", 30) + " ( " + Pad("main", 40) + "    " + Pad("", 6) + ")  [0x1]"},
        {"./a+b(not_mangled) [0x2]",  // a "+" before the "(" is part of the module
         Pad("./a+b", 30) + " ( " + Pad("not_mangled", 40) + "    " + Pad("", 6) + ")  [0x2]"},
        {"[0x7fff]", Pad("[0x7fff]", 40)},
        {"", Pad("", 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(FormatBacktraceFrame(c.frame), c.expected);
    }
}

TEST(BacktraceTest, LongFramesAreCut) {
    const std::string frame = "./prog(" + std::string(5000, 's') + "+0x1) [0x1]";
    // 5000 symbol characters far exceed the cap, so the formatted text is cut to 4095 characters.
    EXPECT_EQ(FormatBacktraceFrame(frame.c_str()).size(), 4095u);
}

bool Collect(int index, const char* line, void* context) {
    auto* lines = static_cast<std::vector<std::string>*>(context);
    EXPECT_EQ(index, static_cast<int>(lines->size()));
    lines->push_back(line);
    // Returns true for the first two frames and false on the third, so exactly three lines prove
    // the walk stops at the first false. The index check shows frames are numbered from 0 without
    // gaps.
    return lines->size() < 3;
}

TEST(BacktraceTest, SinkSeesFramesInOrderAndCanStop) {
    std::vector<std::string> lines;
    PrintBacktrace(32, Collect, &lines);
    EXPECT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_NE(line.find("[0x"), std::string::npos) << line;
}

TEST(BacktraceTest, NoDebuggerIsAttachedToTheTests) { EXPECT_FALSE(IsDebuggerAttached()); }

}  // namespace
