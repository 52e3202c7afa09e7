#include "enterprise/rsm/configuration/impl/device_pattern.h"

#include <time.h>

#include <atomic>
#include <new>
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
constexpr std::uint32_t kBacktrackingOptions = kCommonOptions | PCRE2_ENDANCHORED | PCRE2_AUTO_CALLOUT;

// The backstop behind the matching time. The steps (backtracking points) let
// sloppy patterns that the backtracking matcher takes answer against serial
// numbers: `(Q)?\1.*[0-9].*[0-9].*[0-9].*Z` needs up to 112,000 against 40
// characters and reaches the limit past 70; ordinary patterns need fewer than
// 100 steps to match and some 13,000 to fail. A million steps take some
// 30 ms. The depth (steps still open) and the memory bound the engine's stack
// of backtracking points, whose entries grow with the pattern's groups: an
// ordinary pattern needs a few levels per character of the value and some 100
// bytes per level. For the automaton the steps count its runs of a lookaround
// or a recursion, the depth bounds how deep they nest, and the memory bounds
// what they keep.
constexpr std::uint32_t kMatchSteps = 1000000;
constexpr std::uint32_t kMatchDepth = 2000;
constexpr std::uint32_t kMatchMemoryKiB = 2048;

// The automaton's list of states, in ints: three per state, for the character
// it is at and for the next one. Each character costs the square of the states
// listed (a new state is compared with those already there), so the list
// starts at what ordinary patterns need and grows, while the lookup's time
// lasts, to what a pattern such as `([A-Z0-9]+-?)*[A-Z0-9]` needs against the
// longest identity text (some 2 states per character); a pattern that needs
// more gives up with the engine's message. The costliest matches found take
// some 30 ms natively against 255 characters, 150 ms in the 32-bit build
// under an emulator.
constexpr std::size_t kFirstStateListInts = 1024;
constexpr std::size_t kLargestStateListInts = 8192;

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
    engine_ = std::make_unique<Engine>(Engine{std::move(context), std::move(data), std::vector<int>(kFirstStateListInts)});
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

struct CompiledDevicePattern::Code {
    Code(pcre2_code* compiled, bool backtracking) : code(compiled), backtracks(backtracking) {}
    ~Code() { pcre2_code_free(code); }
    pcre2_code* code;
    bool backtracks;
};

namespace {

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using OwnedCode = std::unique_ptr<pcre2_code, CodeFree>;

OwnedCode Compile(const std::string& utf8, std::uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    OwnedCode compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), options, &error,
                                     &offset, CompileSettings()));
    if (!compiled) {
        if (error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
        throw DevicePatternError(EngineMessage(error));
    }
    return compiled;
}

// Whether the automaton may meet an item it does not take, or answer
// otherwise than the backtracking matcher: a back-reference, a backtracking
// verb or a start-of-pattern setting (both begin "(*"), a condition (it
// begins "(?("), \K, and an atomic group or a possessive repetition, which
// the automaton ends at any of its matches, not at the first one the
// backtracking matcher finds. The text is searched as written, so such text
// that is none of these (in brackets, quoted, escaped) sends a pattern to the
// backtracking matcher too, where it is matched within the budget.
bool AutomatonMayRefuse(const pcre2_code* automaton, std::string_view text) {
    std::uint32_t highestReference = 0;
    pcre2_pattern_info(automaton, PCRE2_INFO_BACKREFMAX, &highestReference);
    if (highestReference > 0) return true;
    for (const std::string_view item : {"(*", "(?(", "\\K", "(?>", "*+", "++", "?+", "}+"})
        if (text.find(item) != std::string_view::npos) return true;
    return false;
}

}  // namespace

CompiledDevicePattern::CompiledDevicePattern(const String& text, PatternMatcher matcher) : text_(text) {
    if (text_.empty()) return;
    const std::string utf8 = Common::ToUtf8(text_);
    // The automaton's form is compiled first: it is the smaller one, and it
    // tells whether the pattern holds a back-reference.
    OwnedCode compiled = Compile(utf8, kAutomatonOptions);
    const bool backtracks = matcher == PatternMatcher::Backtracking || AutomatonMayRefuse(compiled.get(), utf8);
    if (backtracks) compiled = Compile(utf8, kBacktrackingOptions);
    code_ = std::make_unique<Code>(compiled.get(), backtracks);
    compiled.release();
    ++patternsCompiled;
}

CompiledDevicePattern::~CompiledDevicePattern() = default;

std::size_t CompiledDevicePattern::CompiledSize() const {
    if (!code_) return 0;
    std::size_t size = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_SIZE, &size);
    return size;
}

bool CompiledDevicePattern::Backtracks() const { return code_ && code_->backtracks; }

bool CompiledDevicePattern::Matches(const String& value, MatchingBudget& budget) const {
    if (!code_) return true;
    return MatchesUtf8(Common::ToUtf8(value), budget);
}

namespace {

[[noreturn]] void GiveUp(int result) {
    if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    throw DevicePatternError(EngineMessage(result));
}

}  // namespace

bool CompiledDevicePattern::MatchesUtf8(std::string_view utf8, MatchingBudget& budget) const {
    if (!code_) return true;
    budget.StartMatch();
    const bool matched = code_->backtracks ? MatchBacktracking(utf8, budget) : MatchAutomaton(utf8, budget);
    budget.EndMatch();
    return matched;
}

bool CompiledDevicePattern::MatchAutomaton(std::string_view utf8, MatchingBudget& budget) const {
    std::vector<int>& states = budget.engine_->states;
    for (;;) {
        const int result = pcre2_dfa_match(code_->code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0,
                                           0, budget.engine_->data.get(), budget.engine_->context.get(),
                                           states.data(), states.size());
        // 0: more matches than the data holds, the longest of them first.
        if (result >= 0) return pcre2_get_ovector_pointer(budget.engine_->data.get())[1] == utf8.size();
        if (result == PCRE2_ERROR_NOMATCH) return false;
        // A callout the pattern asks for itself spends the time as in the
        // backtracking matcher.
        if (result == PCRE2_ERROR_CALLOUT) throw MatchingTimeSpentError();
        if (result != PCRE2_ERROR_DFA_WSSIZE || states.size() >= kLargestStateListInts) GiveUp(result);
        if (!budget.ReadClock()) throw MatchingTimeSpentError();
        states.resize(states.size() * 2);
    }
}

bool CompiledDevicePattern::MatchBacktracking(std::string_view utf8, MatchingBudget& budget) const {
    // A match that never reaches a callout still looks at the whole value.
    if (!budget.Charge(1 + utf8.size())) throw MatchingTimeSpentError();
    const int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0,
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
