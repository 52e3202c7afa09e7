#pragma once
// The console mirror: every line the program shows goes to the console, to the
// log file "quorvex_tape_hcl.txt" and to the report text that is uploaded at the
// end of a run. Colours are ANSI sequences that only the console receives.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "core/common/non_copyable.h"

namespace Hcl {

inline constexpr const char* kLogFileName = "quorvex_tape_hcl.txt";

// Colour manipulators: they write their escape sequence only when handed the
// console stream (std::cout) itself, so the log file and the report stay plain.
std::ostream& Red(std::ostream& stream);
std::ostream& Green(std::ostream& stream);
std::ostream& Blue(std::ostream& stream);
std::ostream& Yellow(std::ostream& stream);
std::ostream& ResetColor(std::ostream& stream);

using StreamManipulator = std::ostream& (*)(std::ostream&);

template <typename T>
concept ConsoleInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// A value written in colour, followed by the reset sequence.
class ColoredText {
public:
    ColoredText(const char* text, StreamManipulator color, StreamManipulator reset = ResetColor)
        : value_(text), color_(color), reset_(reset) {}
    ColoredText(std::string text, StreamManipulator color, StreamManipulator reset = ResetColor)
        : value_(std::move(text)), color_(color), reset_(reset) {}
    template <ConsoleInteger T>
    ColoredText(T number, StreamManipulator color, StreamManipulator reset = ResetColor)
        : value_(NumberText(number)), color_(color), reset_(reset) {}

    StreamManipulator Color() const { return color_; }
    StreamManipulator Reset() const { return reset_; }
    std::string_view Value() const;
    void WriteValue(std::ostream& stream) const;

private:
    template <ConsoleInteger T>
    static std::string NumberText(T number) {
        return std::to_string(number);
    }

    std::variant<const char*, std::string> value_;
    StreamManipulator color_;
    StreamManipulator reset_;
};

// Colour, value and reset on one stream (the help text uses it on std::cout).
std::ostream& operator<<(std::ostream& stream, const ColoredText& text);

// One of the six line tags below, with its colour.
struct ColoredTag {
    const char* text;
    StreamManipulator color;
    StreamManipulator reset;
};

extern const ColoredTag kTestTag;    // "[ TEST   ] " green
extern const ColoredTag kInfoTag;    // "[ INFO   ] " blue
extern const ColoredTag kWarnTag;    // "[ WARN   ] " yellow
extern const ColoredTag kErrorTag;   // "[ ERROR  ] " red
extern const ColoredTag kPassedTag;  // "[ PASSED ] " green
extern const ColoredTag kFailedTag;  // "[ FAILED ] " red

// Every write reaches the log file before the console, and the log file is
// unbuffered: whatever the screen shows, a prompt without its line end
// included, is already in the log when a signal ends the process.
//
// A write the report text (or the log text kept before the start) cannot grow
// for throws std::bad_alloc, after the log file and the console have taken it
// whole, and the mirror takes later writes again: one failed allocation is
// the error of the test that made it, not the end of the run. The report text
// then lacks what it could not take.
class TeeStream : private Common::NonCopyable {
public:
    enum class LogStart { Now, Later };
    // Opens (and truncates) the log file now, or keeps what is written for it
    // until StartLog. A log file that cannot be created leaves its stream
    // failed, so its writes are dropped silently while the console and the
    // report text go on.
    explicit TeeStream(std::ostream& console, const std::string& logPath = kLogFileName,
                       LogStart start = LogStart::Now);
    ~TeeStream();

    // Creates or truncates the log file and writes what was kept for it; once
    // started, later calls do nothing. A mirror whose log never started leaves
    // an earlier log file as it was.
    void StartLog();

    // A null text writes nothing (it would otherwise fail the console stream).
    TeeStream& operator<<(const char* text);
    TeeStream& operator<<(const std::string& text);
    template <ConsoleInteger T>
    TeeStream& operator<<(T number) {
        // The unary plus widens byte-sized integers (a LUN, a sense code), which
        // the streams would otherwise write as characters.
        WriteToAll(+number, true);
        return *this;
    }
    TeeStream& operator<<(const ColoredText& text);
    TeeStream& operator<<(StreamManipulator manipulator);

    // The answer read at a prompt, then a line end, on the log file and the
    // report text only: there they would otherwise run the prompts together
    // and lose the user's choices, while the console already shows the
    // answer through the terminal's echo. An answer is text from outside (a
    // pipe may deliver anything): it is shown as Common::ShowText shows such
    // texts, cut when huge and with control characters escaped.
    void RecordAnswer(const std::string& answer);

    // Ends the line on all three when the last write left it open: a failure
    // that abandoned a statement writing a line leaves that line half done.
    void EndOpenLine();

    // Everything written to the report text so far (UTF-8).
    std::string GetReportText() const;

private:
    template <typename T>
    void WriteToAll(const T& value, bool leavesLineOpen) {
        Log() << value;
        console_ << value;
        reportText_ << value;
        lineOpen_ = leavesLineOpen;
        ThrowIfOutOfMemory();
    }
    std::ostream& Log();
    // Whether the console's and the log's line is open once `text` is written.
    bool LeavesLineOpen(std::string_view text) const;
    // std::bad_alloc when the report text, or the log text kept before the
    // start, could not take a write; its failed state is cleared first.
    void ThrowIfOutOfMemory();

    static constexpr std::size_t kKeptBeforeStart = 1024;

    std::ostream& console_;
    std::string logPath_;
    bool logStarted_ = false;
    bool lineOpen_ = false;
    std::ostringstream logBeforeStart_;
    std::ofstream logFile_;
    std::stringstream reportText_;
};

// The process-wide mirror over std::cout and the log file in the working
// directory; created by static initialisation. Its log starts once the run
// is known to be more than the help text (StartLog), so that "--help" leaves
// the log of an earlier run as it was.
TeeStream& Console();

// A UTF-8 text from outside (an answer, a value from the command line, a
// text a device replied or a cartridge's memory holds) as the console, the log
// and the report show it: cut when huge and with control characters escaped,
// as Common::ShowText shows such texts. A NUL is shown too, not taken for the
// end of the text. Only what is shown goes through here: the value itself is
// compared, matched and reported as it was read.
std::string ShowOutsideText(const std::string& text);

// Tag in its colour on all three outputs; the caller writes the rest of the line.
TeeStream& WriteTag(TeeStream& stream, const ColoredTag& tag);

// The out-of-memory error as the console, the log and the report show it.
// Formatted at the first call and kept for the process: once memory has run
// out, formatting it could fail too. Whatever may have to write it calls this
// once while memory is free.
const std::string& OutOfMemoryErrorText();

}  // namespace Hcl
