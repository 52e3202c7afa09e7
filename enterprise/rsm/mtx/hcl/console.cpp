#include "enterprise/rsm/mtx/hcl/console.h"

#include <iostream>
#include <new>

#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "core/common/shown_text.h"

namespace Hcl {
namespace {

std::ostream& WriteEscape(std::ostream& stream, const char* sequence) {
    // Only the console gets colours; redirecting std::cout keeps them, as a
    // terminal check would hide them from a user who pipes the output through less -R.
    if (&stream == &std::cout) stream << '\x1b' << sequence;
    return stream;
}

// Forces the mirror into existence during static initialisation.
[[maybe_unused]] TeeStream& g_consoleAtStartup = Console();

}  // namespace

std::ostream& Red(std::ostream& stream) { return WriteEscape(stream, "[0;31m"); }
std::ostream& Green(std::ostream& stream) { return WriteEscape(stream, "[0;32m"); }
std::ostream& Blue(std::ostream& stream) { return WriteEscape(stream, "[0;34m"); }
std::ostream& Yellow(std::ostream& stream) { return WriteEscape(stream, "[0;33m"); }
std::ostream& ResetColor(std::ostream& stream) { return WriteEscape(stream, "[0m"); }

std::string_view ColoredText::Value() const {
    if (const auto* text = std::get_if<const char*>(&value_)) return *text ? *text : std::string_view();
    return std::get<std::string>(value_);
}

void ColoredText::WriteValue(std::ostream& stream) const { stream << Value(); }

std::ostream& operator<<(std::ostream& stream, const ColoredText& text) {
    text.Color()(stream);
    text.WriteValue(stream);
    text.Reset()(stream);
    return stream;
}

const ColoredTag kTestTag{"[ TEST   ] ", Green, ResetColor};
const ColoredTag kInfoTag{"[ INFO   ] ", Blue, ResetColor};
const ColoredTag kWarnTag{"[ WARN   ] ", Yellow, ResetColor};
const ColoredTag kErrorTag{"[ ERROR  ] ", Red, ResetColor};
const ColoredTag kPassedTag{"[ PASSED ] ", Green, ResetColor};
const ColoredTag kFailedTag{"[ FAILED ] ", Red, ResetColor};

TeeStream::TeeStream(std::ostream& console, const std::string& logPath, LogStart start)
    : console_(console), logPath_(logPath) {
    // What is kept before the start (the welcome line) fits without growing:
    // memory running out then cannot take a line from the log that the
    // console shows.
    std::string kept;
    kept.reserve(kKeptBeforeStart);
    logBeforeStart_.str(std::move(kept));
    if (start == LogStart::Now) StartLog();
}

TeeStream::~TeeStream() { logFile_.flush(); }

void TeeStream::StartLog() {
    if (logStarted_) return;
    // Unbuffered: each write is a write to the file, so nothing waits in the
    // process for a flush that a signal may never let happen. The buffer must
    // be set before the file is opened. A start that ran out of memory after
    // the file opened left it half set up: it is opened anew.
    if (logFile_.is_open()) logFile_.close();
    logFile_.rdbuf()->pubsetbuf(nullptr, 0);
    logFile_.open(logPath_, std::ios::out | std::ios::trunc);
    // Not before: memory that runs out as the file opens leaves the start to
    // the next call, which writes the error of that into a complete log. The
    // kept text is written in place, as copying it could run out of memory too.
    logStarted_ = true;
    logFile_ << logBeforeStart_.view();
    logBeforeStart_.str(std::string());
}

std::ostream& TeeStream::Log() {
    if (logStarted_) return logFile_;
    return logBeforeStart_;
}

bool TeeStream::LeavesLineOpen(std::string_view text) const {
    return text.empty() ? lineOpen_ : text.back() != '\n';
}

TeeStream& TeeStream::operator<<(const char* text) {
    if (text) WriteToAll(text, LeavesLineOpen(text));
    return *this;
}

TeeStream& TeeStream::operator<<(const std::string& text) {
    WriteToAll(text, LeavesLineOpen(text));
    return *this;
}

TeeStream& TeeStream::operator<<(const ColoredText& text) {
    *this << text.Color();
    WriteToAll(text.Value(), LeavesLineOpen(text.Value()));
    return *this << text.Reset();
}

TeeStream& TeeStream::operator<<(StreamManipulator manipulator) {
    manipulator(Log());
    manipulator(console_);
    manipulator(reportText_);
    if (manipulator == static_cast<StreamManipulator>(std::endl)) lineOpen_ = false;
    ThrowIfOutOfMemory();
    return *this;
}

void TeeStream::RecordAnswer(const std::string& answer) {
    const std::string shown = ShowOutsideText(answer);
    Log() << shown << std::endl;
    reportText_ << shown << std::endl;
    // The console's line was ended by the terminal's echo of the answer.
    lineOpen_ = false;
    ThrowIfOutOfMemory();
}

void TeeStream::ThrowIfOutOfMemory() {
    // A text stream fails only when it cannot grow, and would then drop that
    // write and every later one without a word.
    const bool reportFailed = reportText_.bad();
    const bool keptFailed = !logStarted_ && logBeforeStart_.bad();
    if (!reportFailed && !keptFailed) return;
    reportText_.clear();
    logBeforeStart_.clear();
    // A write that ended the line elsewhere lost that end here; an open line
    // is ended on all three by whoever writes the next line (EndOpenLine). A
    // line end that does not fit either is let go: the next line then runs on
    // from this one there alone.
    if (!lineOpen_) {
        if (reportFailed) reportText_ << '\n';
        if (keptFailed) logBeforeStart_ << '\n';
        reportText_.clear();
        logBeforeStart_.clear();
    }
    throw std::bad_alloc();
}

void TeeStream::EndOpenLine() {
    if (lineOpen_) *this << std::endl;
}

std::string TeeStream::GetReportText() const { return reportText_.str(); }

TeeStream& Console() {
    static TeeStream console(std::cout, kLogFileName, TeeStream::LogStart::Later);
    return console;
}

TeeStream& WriteTag(TeeStream& stream, const ColoredTag& tag) {
    return stream << ColoredText(tag.text, tag.color, tag.reset);
}

const std::string& OutOfMemoryErrorText() {
    static const std::string text =
        Common::FormatErrorUtf8(Common::Error(COMMON_ERROR_SITE, Common::kOutOfMemoryKind, Msg::NotEnoughMemory));
    return text;
}

std::string ShowOutsideText(const std::string& text) {
    // The UTF-8 conversion stops at a NUL, which would hide what follows it;
    // each one is kept as a character of its own, for the escaping to show.
    String converted;
    for (std::size_t start = 0;;) {
        const std::size_t nul = text.find('\0', start);
        converted += Common::FromUtf8(text.substr(start, nul == std::string::npos ? nul : nul - start));
        if (nul == std::string::npos) break;
        converted.push_back(u'\0');
        start = nul + 1;
    }
    return Common::ToUtf8(Common::ShowText(converted));
}

}  // namespace Hcl
