#include "enterprise/rsm/configuration/impl/device_pattern.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace Rsm {
namespace {

std::atomic<std::size_t> patternsCompiled{0};

// ECMAScript's reading of \u, \x, [] and [^], and of a back-reference to a
// group that has not matched (it matches the empty text); case-insensitive;
// anchored at the start. "$" only at the very end and "." never at a line end,
// as in ECMAScript; \C, which could split a UTF-8 sequence, is refused.
constexpr std::uint32_t kCommonOptions = PCRE2_UTF | PCRE2_CASELESS | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                         PCRE2_MATCH_UNSET_BACKREF | PCRE2_ANCHORED | PCRE2_DOLLAR_ENDONLY |
                                         PCRE2_NEVER_BACKSLASH_C;
// The automaton finds every match at the start, the longest first, and does
// not take PCRE2_ENDANCHORED: the whole value matches when the longest match
// ends at its end. It reads no clock while it runs, so its form needs no
// callouts, which would make it up to three times larger.
constexpr std::uint32_t kAutomatonOptions = kCommonOptions;
// The backtracking matcher is told to cover the whole value, and calls back
// before every item of the pattern, which is where the matching time is read.
// A pattern whose form with callouts passes the engine's size is refused when
// the backtracking matcher must take it.
constexpr std::uint32_t kBacktrackingOptions = kCommonOptions | PCRE2_ENDANCHORED | PCRE2_AUTO_CALLOUT;

// The backstop behind the matching time. The steps (backtracking points) let
// sloppy patterns that the backtracking matcher takes answer against serial
// numbers: `(Q)?\1.*[0-9].*[0-9].*[0-9].*Z` needs up to 112,000 against 40
// characters and reaches the limit past 70; ordinary patterns need fewer than
// 100 steps to match and some 13,000 to fail. A million steps take some
// 30 ms. The depth (steps still open) and the memory bound the engine's stack
// of backtracking points, whose entries grow with the pattern's groups: an
// ordinary pattern needs a few levels per character of the value and some 100
// bytes per level.
constexpr std::uint32_t kMatchSteps = 1000000;
constexpr std::uint32_t kMatchDepth = 2000;
constexpr std::uint32_t kMatchMemoryKiB = 2048;

// The automaton's list of states, in ints: three per state, for the character
// it is at and for the next one. The automaton reads no clock, and what one of
// its matches costs grows with the value and with the square of the states it
// keeps (it looks for each state among those it already holds), so the list
// bounds the time: every pattern it takes is tried at load against values of
// the longest identity text (the serial number, up to 255 characters), and one
// that needs more states is refused there. The list holds 1,365 states; the
// costliest match found within it is in the README and the benchmark.
constexpr std::size_t kStateListInts = 8192;
constexpr std::size_t kStatesListed = (kStateListInts - 2) / 6;
constexpr std::size_t kLongestValue = 255;

// Work counted between two readings of the clock. A callout counts one, and
// one more for each byte of the value the engine moved over since the last
// callout: the engine's costliest work between two callouts, a repeat of a
// class of some 300 items walking the value, walks it and is counted. So the
// time between readings stays below a millisecond, and an ordinary match reads
// the clock once every hundred callouts or so.
constexpr std::size_t kWorkBetweenReadings = 256;

// The engine takes its memory where the program takes its own, so that running
// out is the same failure everywhere.
void* EngineAllocate(PCRE2_SIZE size, void*) {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void EngineRelease(void* block, void*) { ::operator delete(block); }

template <typename T, void (*Free)(T*)>
struct EngineFree {
    void operator()(T* object) const { Free(object); }
};
using GeneralContext = std::unique_ptr<pcre2_general_context,
                                       EngineFree<pcre2_general_context, pcre2_general_context_free>>;
using CompileContext = std::unique_ptr<pcre2_compile_context,
                                       EngineFree<pcre2_compile_context, pcre2_compile_context_free>>;
using MatchContext = std::unique_ptr<pcre2_match_context,
                                     EngineFree<pcre2_match_context, pcre2_match_context_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, EngineFree<pcre2_match_data, pcre2_match_data_free>>;

// The contexts are built once and only read afterwards, by any thread. One that
// fails to build throws, and is built again by the next call.
pcre2_general_context* EngineMemory() {
    static const GeneralContext memory = [] {
        GeneralContext context(pcre2_general_context_create(EngineAllocate, EngineRelease, nullptr));
        if (!context) throw std::bad_alloc();
        return context;
    }();
    return memory.get();
}

pcre2_compile_context* CompileSettings() {
    static const CompileContext settings = [] {
        CompileContext context(pcre2_compile_context_create(EngineMemory()));
        if (!context) throw std::bad_alloc();
        pcre2_set_max_pattern_length(context.get(), kLongestDevicePattern);
        pcre2_set_parens_nest_limit(context.get(), kDeepestDevicePatternNesting);
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
        return context;
    }();
    return settings.get();
}

// The same for the text the automaton matches, which may write a pattern
// within the length bound out to twice its length.
pcre2_compile_context* WrittenCompileSettings() {
    static const CompileContext settings = [] {
        CompileContext context(pcre2_compile_context_copy(CompileSettings()));
        if (!context) throw std::bad_alloc();
        pcre2_set_max_pattern_length(context.get(), 2 * kLongestDevicePattern);
        return context;
    }();
    return settings.get();
}

// The limits; each budget copies them and adds its callout.
pcre2_match_context* MatchSettings() {
    static const MatchContext settings = [] {
        MatchContext context(pcre2_match_context_create(EngineMemory()));
        if (!context) throw std::bad_alloc();
        pcre2_set_match_limit(context.get(), kMatchSteps);
        pcre2_set_depth_limit(context.get(), kMatchDepth);
        pcre2_set_heap_limit(context.get(), kMatchMemoryKiB);
        return context;
    }();
    return settings.get();
}

std::string EngineMessage(int code) {
    PCRE2_UCHAR text[256];
    const int length = pcre2_get_error_message(code, text, sizeof text);
    if (length < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::chrono::nanoseconds ReadClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class SystemClock final : public MatchingClock {
public:
    std::chrono::nanoseconds Now() const override { return ReadClock(CLOCK_MONOTONIC); }
    std::chrono::nanoseconds ThreadTime() const override { return ReadClock(CLOCK_THREAD_CPUTIME_ID); }
};

}  // namespace

const MatchingClock& SystemMatchingClock() {
    static const SystemClock clock;
    return clock;
}

// The budget's own copy of the limits, with the callout pointing at it; the
// match data, whose backtracking memory the engine keeps from one match to
// the next; and the automaton's list of states.
struct MatchingBudget::Engine {
    MatchContext context;
    MatchData data;
    std::vector<int> states;

    static int Callout(pcre2_callout_block* block, void* data) {
        MatchingBudget& budget = *static_cast<MatchingBudget*>(data);
        const std::size_t position = block->current_position;
        const std::size_t moved =
            position > budget.lastPosition_ ? position - budget.lastPosition_ : budget.lastPosition_ - position;
        budget.lastPosition_ = position;
        return budget.Charge(1 + moved) ? 0 : PCRE2_ERROR_CALLOUT;
    }
};

MatchingBudget::MatchingBudget(const MatchingClock& clock, std::chrono::nanoseconds time)
    : clock_(clock),
      time_(time),
      startThreadTime_(clock.ThreadTime()),
      deadline_(clock.Now() + time),
      lastNow_(deadline_ - time) {
    MatchContext context(pcre2_match_context_copy(MatchSettings()));
    if (!context) throw std::bad_alloc();
    pcre2_set_callout(context.get(), Engine::Callout, this);
    MatchData data(pcre2_match_data_create(1, EngineMemory()));
    if (!data) throw std::bad_alloc();
    engine_ = std::make_unique<Engine>(Engine{std::move(context), std::move(data), std::vector<int>(kStateListInts)});
}

MatchingBudget::~MatchingBudget() = default;

bool MatchingBudget::Charge(std::size_t work) {
    workSinceReading_ += work;
    if (workSinceReading_ < kWorkBetweenReadings) return true;
    return ReadClock();
}

bool MatchingBudget::ReadClock() {
    workSinceReading_ = 0;
    lastNow_ = clock_.Now();
    lastMatchTime_ = lastNow_ - matchStart_;
    if (lastNow_ < deadline_) return true;
    // The thread cannot have worked longer than the time that passed, so the
    // rest of its processor time is the least time still to pass.
    const std::chrono::nanoseconds worked = clock_.ThreadTime() - startThreadTime_;
    if (worked >= time_) return false;
    deadline_ = lastNow_ + (time_ - worked);
    return true;
}

// A match starts where the last reading of the clock left off, so that a
// lookup reads it once per match.
void MatchingBudget::StartMatch() {
    matchStart_ = lastNow_;
    lastPosition_ = 0;
}

void MatchingBudget::EndMatch() {
    if (!ReadClock()) throw MatchingTimeSpentError();
}

namespace {

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using OwnedCode = std::unique_ptr<pcre2_code, CodeFree>;

OwnedCode Compile(const std::string& utf8, std::uint32_t options,
                  pcre2_compile_context* settings = CompileSettings()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    OwnedCode compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), options, &error,
                                     &offset, settings));
    if (!compiled) {
        if (error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
        throw DevicePatternError(EngineMessage(error));
    }
    return compiled;
}

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes of the UTF-8 sequence that starts with `lead`; the engine has checked
// the pattern's text before it is read here.
std::size_t SequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// Moves past `count` characters of which each must pass `accepted`, if all
// are there.
template <typename Accepted>
void SkipIfAll(std::string_view text, std::size_t& at, std::size_t count, Accepted accepted) {
    if (at + count > text.size()) return;
    for (std::size_t i = at; i < at + count; ++i)
        if (!accepted(text[i])) return;
    at += count;
}

// Reads one escape after its backslash, with what belongs to it as the engine
// reads it with ECMAScript's options (\x and two hexadecimal digits, \u and
// four, \0 and up to two octal digits, \c and one character): true for an
// escaped character or class of characters, or a word boundary.
bool SkipPlainEscape(std::string_view text, std::size_t& at) {
    if (at >= text.size()) return false;
    const char escaped = text[at++];
    if (!IsLetterOrDigit(escaped)) return static_cast<unsigned char>(escaped) < 0x80;
    switch (escaped) {
    case 'x':
        SkipIfAll(text, at, 2, IsHexDigit);
        return true;
    case 'u':
        SkipIfAll(text, at, 4, IsHexDigit);
        return true;
    case '0':
        for (int digits = 0; digits < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits) ++at;
        return true;
    case 'c':
        // The character it makes a control character of, whatever it is.
        if (at >= text.size()) return false;
        at += SequenceLength(text[at]);
        return true;
    default:
        return std::string_view("dDwWsShHvVbBtnrfae").find(escaped) != std::string_view::npos;
    }
}

// Reads a class after its "[", up to and with its "]". A POSIX class stands
// inside as "[:" letters ":]".
bool SkipClass(std::string_view text, std::size_t& at) {
    if (at < text.size() && text[at] == '^') ++at;
    // "[]" is the empty class and "[^]" any character.
    if (at < text.size() && text[at] == ']') {
        ++at;
        return true;
    }
    while (at < text.size()) {
        const char c = text[at++];
        if (c == ']') return true;
        if (c == '\\' && !SkipPlainEscape(text, at)) return false;
        if (c != '[' || at >= text.size() || IsLetterOrDigit(text[at])) continue;
        if (text[at] != ':') return false;
        const std::size_t end = text.find(":]", at + 1);
        if (end == std::string_view::npos) return false;
        for (std::size_t i = at + 1; i < end; ++i)
            if (!IsLetterOrDigit(text[i]) && !(i == at + 1 && text[i] == '^')) return false;
        at = end + 2;
    }
    return false;
}

// Reads a counted repetition after its "{": digits, and a comma and digits
// or a comma alone, then "}". True for one at least once and at most without
// a bound, as "+" is.
bool SkipCount(std::string_view text, std::size_t& at, bool& oneOrMore) {
    // The digits read, without the zeros that lead them.
    const auto number = [&] {
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        const std::string_view digits = text.substr(first, at - first);
        const std::size_t significant = digits.find_first_not_of('0');
        return significant == std::string_view::npos ? digits.substr(digits.size()) : digits.substr(significant);
    };
    const std::size_t first = at;
    const std::string_view least = number();
    if (at == first) return false;
    bool unbounded = false;
    if (at < text.size() && text[at] == ',') {
        const std::size_t comma = ++at;
        number();
        unbounded = at == comma;
    }
    if (at >= text.size() || text[at] != '}') return false;
    ++at;
    oneOrMore = unbounded && least == "1";
    return true;
}

// The text the automaton matches for a pattern it answers as the backtracking
// matcher does, told from the pattern's text: only one written with
// characters, escaped characters and classes of characters, word boundaries,
// classes, groups "(" "(?:" and "(?|", alternatives, "^", "$", and greedy or
// lazy repetitions. Anything else sends it to the backtracking matcher, also
// where the automaton might answer alike: lookarounds and recursion (the
// automaton runs them again from every position it reaches, reading no
// clock), back-references, conditions, atomic groups and possessive
// repetitions (which the automaton ends at any of its matches; a "+" after a
// repetition is one, and the repetition rule below refuses it), \R and \X
// (atomic to the backtracking matcher), \G, \K, properties, option settings
// (the extended syntax hides white space and comments between a repetition
// and the "+" that makes it possessive, and (?m) lets "$" match before a line
// end), comments, quoted text, verbs, start-of-pattern settings, and a brace
// that begins no counted repetition.
//
// One thing is written otherwise, to the same effect: a single character or
// class repeated once or more ("a+", "a{1,}") becomes "aa*". The automaton
// tells apart each number of times such an item has repeated, so that
// `(?:\w+){1,20}` keeps thousands of states against 255 characters where
// `(?:\w\w*){1,20}` keeps some 40.
std::optional<std::string> AutomatonText(std::string_view text) {
    std::string written;
    written.reserve(text.size() * 2);
    // Where what was read last starts in `written`, when it may be repeated,
    // and whether it is a single item rather than a group.
    bool repeatable = false;
    bool single = false;
    std::size_t itemStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const char c = text[at++];
        bool item = true;
        switch (c) {
        case '\\':
            if (!SkipPlainEscape(text, at)) return std::nullopt;
            item = text[start + 1] != 'b' && text[start + 1] != 'B';
            break;
        case '[':
            if (!SkipClass(text, at)) return std::nullopt;
            break;
        case '(':
            if (at < text.size() && text[at] == '*') return std::nullopt;
            if (at < text.size() && text[at] == '?') {
                if (at + 1 >= text.size() || (text[at + 1] != ':' && text[at + 1] != '|')) return std::nullopt;
                at += 2;
            }
            item = false;
            break;
        case ')':
            break;
        case '|':
        case '^':
        case '$':
            item = false;
            break;
        case '{':
        case '*':
        case '+':
        case '?': {
            bool oneOrMore = c == '+';
            if (!repeatable || (c == '{' && !SkipCount(text, at, oneOrMore))) return std::nullopt;
            if (at < text.size() && text[at] == '?') ++at;
            if (oneOrMore && single) {
                written += written.substr(itemStart);
                written += '*';
                if (text[at - 1] == '?') written += '?';
            } else {
                written.append(text.substr(start, at - start));
            }
            repeatable = false;
            continue;
        }
        default:
            at = start + SequenceLength(c);
        }
        if (item) itemStart = written.size();
        written.append(text.substr(start, at - start));
        repeatable = item;
        single = item && c != ')';
    }
    return written;
}

// Whether the automaton lists the states the pattern needs against values of
// the longest identity text. The values tried are those that keep the most
// states alive in patterns people write: the empty value, each character of
// the pattern and of identity texts repeated to the length, and all of them
// in turn. Letters are tried in one case, as the pattern is matched in both.
bool AutomatonAnswersEveryValue(const pcre2_code* automaton, std::string_view pattern) {
    std::vector<std::string> characters;
    const auto add = [&](std::string_view character) {
        std::string folded(character);
        if (folded.size() == 1 && folded[0] >= 'a' && folded[0] <= 'z') folded[0] -= 'a' - 'A';
        for (const std::string& known : characters)
            if (known == folded) return;
        characters.push_back(std::move(folded));
    };
    static constexpr std::string_view kIdentityCharacters = "A0 -_.";
    for (std::size_t at = 0; at < kIdentityCharacters.size(); ++at) add(kIdentityCharacters.substr(at, 1));
    for (std::size_t at = 0; at < pattern.size();) {
        const std::size_t length = std::min(SequenceLength(pattern[at]), pattern.size() - at);
        add(pattern.substr(at, length));
        at += length;
    }

    MatchData data(pcre2_match_data_create(1, EngineMemory()));
    if (!data) throw std::bad_alloc();
    // Kept by each thread from one pattern to the next: a list made and freed
    // for every pattern of a large file scatters the blocks its entries keep.
    thread_local std::vector<int> states;
    states.resize(kStateListInts);
    std::string value;
    const auto listed = [&] {
        // Made of the pattern's own characters, which the engine has checked.
        const int result = pcre2_dfa_match(automaton, reinterpret_cast<PCRE2_SPTR>(value.data()), value.size(), 0,
                                           PCRE2_NO_UTF_CHECK, data.get(), nullptr, states.data(), states.size());
        if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
        return result != PCRE2_ERROR_DFA_WSSIZE;
    };
    if (!listed()) return false;
    for (const std::string& character : characters) {
        if (character.size() == 1) {
            value.assign(kLongestValue, character[0]);
        } else {
            value.clear();
            for (std::size_t i = 0; i < kLongestValue; ++i) value += character;
        }
        if (!listed()) return false;
    }
    value.clear();
    for (std::size_t i = 0; i < kLongestValue; ++i) value += characters[i % characters.size()];
    return listed();
}

[[noreturn]] void GiveUp(int result) {
    if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    throw DevicePatternError(EngineMessage(result));
}

}  // namespace

struct CompiledDevicePattern::Code {
    Code(OwnedCode compiled, bool backtracking) : code(std::move(compiled)), backtracks(backtracking) {}

    // The backtracking matcher's form of a pattern the automaton takes,
    // compiled when a match first needs it.
    const pcre2_code* Fallback(const String& text) {
        const std::lock_guard<std::mutex> held(fallbackLock);
        if (!fallback && fallbackRefusal.empty()) {
            try {
                fallback = Compile(Common::ToUtf8(text), kBacktrackingOptions);
            } catch (const DevicePatternError& refusal) {
                fallbackRefusal = refusal.what();
            }
        }
        if (!fallback) throw DevicePatternError(fallbackRefusal);
        return fallback.get();
    }

    const OwnedCode code;
    const bool backtracks;
    std::mutex fallbackLock;
    OwnedCode fallback;
    std::string fallbackRefusal;
};

CompiledDevicePattern::CompiledDevicePattern(const String& text, PatternMatcher matcher) : text_(text) {
    if (text_.empty()) return;
    const std::string utf8 = Common::ToUtf8(text_);
    // The pattern as written is compiled first, for the automaton: it is the
    // smaller form, and the engine refuses a pattern the same way in either.
    OwnedCode compiled = Compile(utf8, kAutomatonOptions);
    const std::optional<std::string> automatonText =
        matcher == PatternMatcher::Chosen ? AutomatonText(utf8) : std::nullopt;
    if (!automatonText) {
        code_ = std::make_unique<Code>(Compile(utf8, kBacktrackingOptions), true);
    } else {
        if (*automatonText != utf8) compiled = Compile(*automatonText, kAutomatonOptions, WrittenCompileSettings());
        if (!AutomatonAnswersEveryValue(compiled.get(), utf8))
            throw DevicePatternError("the pattern keeps more than " + std::to_string(kStatesListed) +
                                     " states at once against a value of " + std::to_string(kLongestValue) +
                                     " characters");
        code_ = std::make_unique<Code>(std::move(compiled), false);
    }
    ++patternsCompiled;
}

CompiledDevicePattern::~CompiledDevicePattern() = default;

std::size_t CompiledDevicePattern::CompiledSize() const {
    if (!code_) return 0;
    std::size_t size = 0;
    pcre2_pattern_info(code_->code.get(), PCRE2_INFO_SIZE, &size);
    return size;
}

bool CompiledDevicePattern::Backtracks() const { return code_ && code_->backtracks; }

bool CompiledDevicePattern::Matches(const String& value, MatchingBudget& budget) const {
    if (!code_) return true;
    return MatchesUtf8(Common::ToUtf8(value), budget);
}

bool CompiledDevicePattern::MatchesUtf8(std::string_view utf8, MatchingBudget& budget) const {
    if (!code_) return true;
    budget.StartMatch();
    const bool matched = code_->backtracks ? MatchBacktracking(utf8, budget) : MatchAutomaton(utf8, budget);
    budget.EndMatch();
    return matched;
}

bool CompiledDevicePattern::MatchAutomaton(std::string_view utf8, MatchingBudget& budget) const {
    std::vector<int>& states = budget.engine_->states;
    const int result = pcre2_dfa_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0,
                                       0, budget.engine_->data.get(), budget.engine_->context.get(), states.data(),
                                       states.size());
    // 0: more matches than the data holds, the longest of them first.
    if (result >= 0) return pcre2_get_ovector_pointer(budget.engine_->data.get())[1] == utf8.size();
    if (result == PCRE2_ERROR_NOMATCH) return false;
    if (result != PCRE2_ERROR_DFA_WSSIZE) GiveUp(result);
    // A value longer than any tried at load, or one that keeps more states
    // than those tried.
    return MatchBacktracking(utf8, budget);
}

bool CompiledDevicePattern::MatchBacktracking(std::string_view utf8, MatchingBudget& budget) const {
    const pcre2_code* code = code_->backtracks ? code_->code.get() : code_->Fallback(text_);
    // A match that never reaches a callout still looks at the whole value.
    if (!budget.Charge(1 + utf8.size())) throw MatchingTimeSpentError();
    const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0,
                                   budget.engine_->data.get(), budget.engine_->context.get());
    if (result >= 0) return true;
    if (result == PCRE2_ERROR_NOMATCH) return false;
    if (result == PCRE2_ERROR_CALLOUT) throw MatchingTimeSpentError();
    GiveUp(result);
}

bool CompiledDevicePattern::Matches(const String& value) const {
    if (!code_) return true;
    MatchingBudget budget;
    return Matches(value, budget);
}

std::size_t DevicePatternsCompiled() { return patternsCompiled; }

}  // namespace Rsm
