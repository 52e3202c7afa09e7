#pragma once
// Questions to the user. Each prompt writes its question through the console
// mirror (console, log file, report text) and reads the answer from standard
// input, a terminal or a pipe. The log file and the report text then get the
// answer (an empty one as nothing), cut when huge and with control characters
// escaped, and a line end; the console gets neither, as the terminal has
// echoed them. The prompts themselves return the answer as read.
// At the end of input every prompt takes its default, so a run fed from a
// closed pipe finishes instead of hanging. A cancel answer ("c" or "C") writes
// "Canceled by user." and ends the process with exit code 0.
#include <cstdint>
#include <set>
#include <string>

namespace Hcl {

// One line of standard input without its newline; empty at the end of input.
std::string ReadLine();

// [Y/n/c] or [y/N/c]; true for yes.
bool AskYesNoCancel(const char* question, bool defaultYes);
std::uint64_t AskSize(const char* question, std::uint64_t defaultSize);
// AskSize with the suffix hint appended to the question.
std::uint64_t AskDataSize(const char* question, std::uint64_t defaultSize);
// An empty answer gives the default; any other answer is taken as typed.
std::string AskText(const char* question, std::string defaultText);
// Numbers separated by commas; "a", "all" or an empty answer give the empty set
// (every device). A token that is not a number adds kInvalidSize.
std::set<std::uint64_t> AskDeviceNumbers(const char* question);

// "Press any key to exit." on the console only, then WaitForKey; the key is
// recorded nowhere.
void PauseBeforeExit();
// One key from standard input, without echo and without Enter on a terminal;
// returns at once at the end of input.
void WaitForKey();

}  // namespace Hcl
