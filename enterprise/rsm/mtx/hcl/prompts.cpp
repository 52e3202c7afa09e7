#include "enterprise/rsm/mtx/hcl/prompts.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <vector>

#include "core/common/text_helpers.h"
#include "enterprise/common/strings/token_parser.h"
#include "enterprise/rsm/mtx/hcl/console.h"
#include "enterprise/rsm/mtx/hcl/size_text.h"

namespace Hcl {
namespace {

[[noreturn]] void CancelByUser() {
    Console() << "Canceled by user." << std::endl;
    std::exit(0);
}

void RejectAnswer() { Console() << "Incorrect answer." << std::endl; }

// The answer to the prompt just written, kept in the log file and the report
// text, so that they show what the user chose.
std::string ReadAnswer() {
    std::string answer = ReadLine();
    Console().RecordAnswer(answer);
    return answer;
}

bool IsCancel(const std::string& answer) { return answer == "c" || answer == "C"; }

// The terminal settings a key wait replaced, for a signal that ends the
// wait: the shell the user returns to must not be left without echo.
termios g_keyWaitSaved{};
// The settings of the wait, set again when the process continues.
termios g_keyWaitRaw{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_keyWaitPreviousActions[std::size(kEndingSignals)];
struct sigaction g_keyWaitPreviousStop {};
struct sigaction g_keyWaitPreviousContinue {};

extern "C" void RestoreTerminalAndResignal(int signalNumber) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_keyWaitSaved);
    // The signal then does what it did before the wait (ends the process,
    // as a rule) once this handler returns.
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == signalNumber) sigaction(signalNumber, &g_keyWaitPreviousActions[i], nullptr);
    }
    raise(signalNumber);
}

// Only the terminal's foreground may change its settings: continued in the
// background (bg), the wait leaves the terminal to the shell, and its read
// stops the process until it is brought back, which continues it again.
extern "C" void SetKeyWaitModeAgain(int) {
    const int saved = errno;
    if (tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &g_keyWaitRaw);
    errno = saved;
}

// Ctrl-Z: the shell gets its terminal back as it was, then the process stops
// as the default action stops it; once continued (SIGCONT sets the wait's
// settings again) the next Ctrl-Z finds this handler in place.
extern "C" void RestoreTerminalAndStop(int) {
    const int saved = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_keyWaitSaved);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction handler {};
    sigaction(SIGTSTP, &stop, &handler);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(SIGTSTP);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(SIGTSTP, &handler, nullptr);
    // A process of an orphaned group is not stopped by the default action;
    // the wait goes on in its own settings.
    SetKeyWaitModeAgain(SIGCONT);
    errno = saved;
}

// Single keys without echo on a terminal for the guard's life; the settings
// come back on every way out, a signal that ends the process included, and
// while Ctrl-Z has the process stopped.
class KeyWaitTerminalMode {
public:
    KeyWaitTerminalMode() {
        termios saved{};
        if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
        g_keyWaitSaved = saved;
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        g_keyWaitRaw = raw;
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndResignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &action, &g_keyWaitPreviousActions[i]);
        // The read goes on after a stop: a failed read would end the wait.
        struct sigaction stop {};
        stop.sa_handler = RestoreTerminalAndStop;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, nullptr, &g_keyWaitPreviousStop);
        // A process made immune to Ctrl-Z (a shell without job control) stays so.
        stopHandled_ = g_keyWaitPreviousStop.sa_handler != SIG_IGN;
        if (stopHandled_) sigaction(SIGTSTP, &stop, nullptr);
        struct sigaction resume {};
        resume.sa_handler = SetKeyWaitModeAgain;
        sigemptyset(&resume.sa_mask);
        resume.sa_flags = SA_RESTART;
        sigaction(SIGCONT, &resume, &g_keyWaitPreviousContinue);
        active_ = true;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }

    ~KeyWaitTerminalMode() {
        if (!active_) return;
        // The stop and continue handlers go before the terminal is given
        // back: a SIGCONT after it would set the wait's settings again. The
        // two signals wait meanwhile, so that a Ctrl-Z then stops the process
        // with the terminal given back.
        sigset_t stopAndContinue;
        sigemptyset(&stopAndContinue);
        sigaddset(&stopAndContinue, SIGTSTP);
        sigaddset(&stopAndContinue, SIGCONT);
        sigset_t previousMask;
        pthread_sigmask(SIG_BLOCK, &stopAndContinue, &previousMask);
        if (stopHandled_) sigaction(SIGTSTP, &g_keyWaitPreviousStop, nullptr);
        sigaction(SIGCONT, &g_keyWaitPreviousContinue, nullptr);
        tcsetattr(STDIN_FILENO, TCSANOW, &g_keyWaitSaved);
        // Until here a signal that ends the process gives the terminal back first.
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &g_keyWaitPreviousActions[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }

    KeyWaitTerminalMode(const KeyWaitTerminalMode&) = delete;
    KeyWaitTerminalMode& operator=(const KeyWaitTerminalMode&) = delete;

private:
    bool active_ = false;
    bool stopHandled_ = false;
};

}  // namespace

std::string ReadLine() {
    std::string line;
    // A stream already at its end fails at once here, so repeated prompts after
    // the end of input cost nothing and never block.
    std::getline(std::cin, line);
    return line;
}

bool AskYesNoCancel(const char* question, bool defaultYes) {
    for (;;) {
        TeeStream& console = Console();
        console << question << "[";
        if (defaultYes) {
            console << ColoredText("Y", Green) << "/n";
        } else {
            console << "y/" << ColoredText("N", Green);
        }
        console << "/c]" << ":";
        const std::string answer = ReadAnswer();
        if (answer.empty()) return defaultYes;
        if (answer == "y" || answer == "Y") return true;
        if (answer == "n" || answer == "N") return false;
        if (IsCancel(answer)) CancelByUser();
        RejectAnswer();
    }
}

std::uint64_t AskSize(const char* question, std::uint64_t defaultSize) {
    for (;;) {
        Console() << question << "(" << ColoredText(FormatSize(defaultSize), Green) << "): ";
        const std::string answer = ReadAnswer();
        if (answer.empty()) return defaultSize;
        if (IsCancel(answer)) CancelByUser();
        const std::uint64_t size = ParseSize(answer);
        if (size != kInvalidSize) return size;
        RejectAnswer();
    }
}

std::uint64_t AskDataSize(const char* question, std::uint64_t defaultSize) {
    const std::string withHint = std::string(question ? question : "") + ". You can use suffixes k,M,G,T";
    return AskSize(withHint.c_str(), defaultSize);
}

std::string AskText(const char* question, std::string defaultText) {
    TeeStream& console = Console();
    console << question;
    if (defaultText.empty()) {
        console << ": ";
    } else {
        console << " (" << ColoredText(ShowOutsideText(defaultText), Green) << "): ";
    }
    std::string answer = ReadAnswer();
    return answer.empty() ? std::move(defaultText) : answer;
}

std::set<std::uint64_t> AskDeviceNumbers(const char* question) {
    Console() << question << ": ";
    const std::string answer = ReadAnswer();
    std::set<std::uint64_t> numbers;
    if (answer == "a" || answer == "all") return numbers;

    std::vector<String> tokens;
    Core::ExpressionWriter writer(std::back_inserter(tokens));
    Core::AnalyzeTokens(Common::FromUtf8(answer), Core::TokenParserSettings{{u","}, {}}, writer);
    for (const String& token : tokens) {
        // "1, 2" is how people write lists, so blanks around a number are fine.
        numbers.insert(ParseSize(Common::Trim(Common::ToUtf8(token))));
    }
    return numbers;
}

void PauseBeforeExit() {
    std::cout << "Press any key to exit." << std::endl;
    WaitForKey();
}

void WaitForKey() {
    // Not a terminal (a pipe or a file): the read takes the next byte or the
    // end of input, and the terminal is left alone.
    const KeyWaitTerminalMode mode;
    std::cin.get();
}

}  // namespace Hcl
