#include "enterprise/rsm/configuration/impl/device_pattern.h"

#include <time.h>

#include <atomic>
#include <new>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace Rsm {
namespace {

std::atomic<std::size_t> patternsCompiled{0};

// ECMAScript's reading of \u, \x, [] and [^], and of a back-reference to a
// group that has not matched (it matches the empty text); case-insensitive;
// the whole value. "$" only at the very end and "." never at a line end, as
// in ECMAScript; \C, which could split a UTF-8 sequence, is refused. The
// engine calls back before every item of the pattern, which is where the
// matching time is read.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_CASELESS | PCRE2_ALT_BSUX |
                                          PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                                          PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOLLAR_ENDONLY |
                                          PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT;

// The backstop behind the matching time. The steps (backtracking points) let
// sloppy patterns that people write for serial numbers answer against serial
// numbers: `.*[0-9].*[0-9].*[0-9].*Z` needs up to 112,000 against 40
// characters and reaches the limit past 70, `([A-Z0-9]+-?)*[A-Z0-9]` needs
// 3 * 2^n with n characters before one that does not fit, so it answers up to
// 18 of them; ordinary patterns need fewer than 100 steps to match and some
// 13,000 to fail. A million steps take some 30 ms. The depth (steps still
// open) and the memory bound the engine's stack of backtracking points, whose
// entries grow with the pattern's groups: an ordinary pattern needs a few
// levels per character of the value and some 100 bytes per level.
constexpr std::uint32_t kMatchSteps = 1000000;
constexpr std::uint32_t kMatchDepth = 2000;
constexpr std::uint32_t kMatchMemoryKiB = 2048;

// Work counted between two readings of the clock. A callout counts one, and
// one more for each byte of the value the engine moved over since the last
// callout: the engine's costliest work between two callouts, a repeat of a
// class of some 300 items walking the value, walks it and is counted. So the
// time between readings stays below a millisecond, and an ordinary match reads
// the clock once every hundred callouts or so.
constexpr std::size_t kWorkBetweenReadings = 256;

constexpr char kTimeSpent[] = "matching time limit exceeded";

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

// The budget's own copy of the limits, with the callout pointing at it, and
// the match data, whose backtracking memory the engine keeps from one match to
// the next.
struct MatchingBudget::Engine {
    MatchContext context;
    MatchData data;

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
    : clock_(clock), time_(time), startThreadTime_(clock.ThreadTime()), deadline_(clock.Now() + time) {
    MatchContext context(pcre2_match_context_copy(MatchSettings()));
    if (!context) throw std::bad_alloc();
    pcre2_set_callout(context.get(), Engine::Callout, this);
    MatchData data(pcre2_match_data_create(1, EngineMemory()));
    if (!data) throw std::bad_alloc();
    engine_ = std::make_unique<Engine>(Engine{std::move(context), std::move(data)});
}

MatchingBudget::~MatchingBudget() = default;

bool MatchingBudget::Charge(std::size_t work) {
    workSinceReading_ += work;
    if (workSinceReading_ < kWorkBetweenReadings) return true;
    workSinceReading_ = 0;
    const std::chrono::nanoseconds now = clock_.Now();
    if (now < deadline_) return true;
    // The thread cannot have worked longer than the time that passed, so the
    // rest of its processor time is the least time still to pass.
    const std::chrono::nanoseconds worked = clock_.ThreadTime() - startThreadTime_;
    if (worked >= time_) return false;
    deadline_ = now + (time_ - worked);
    return true;
}

struct CompiledDevicePattern::Code {
    explicit Code(pcre2_code* compiled) : code(compiled) {}
    ~Code() { pcre2_code_free(code); }
    pcre2_code* code;
};

CompiledDevicePattern::CompiledDevicePattern(const String& text) : text_(text) {
    if (text_.empty()) return;
    const std::string utf8 = Common::ToUtf8(text_);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), kCompileOptions,
                                         &error, &offset, CompileSettings());
    if (!compiled) {
        if (error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
        throw DevicePatternError(EngineMessage(error));
    }
    try {
        code_ = std::make_unique<Code>(compiled);
    } catch (...) {
        pcre2_code_free(compiled);
        throw;
    }
    ++patternsCompiled;
}

CompiledDevicePattern::~CompiledDevicePattern() = default;

std::size_t CompiledDevicePattern::CompiledSize() const {
    if (!code_) return 0;
    std::size_t size = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_SIZE, &size);
    return size;
}

bool CompiledDevicePattern::Matches(const String& value, MatchingBudget& budget) const {
    if (!code_) return true;
    return MatchesUtf8(Common::ToUtf8(value), budget);
}

bool CompiledDevicePattern::MatchesUtf8(std::string_view utf8, MatchingBudget& budget) const {
    if (!code_) return true;
    // A match that never reaches a callout still looks at the whole value.
    if (!budget.Charge(1 + utf8.size())) throw DevicePatternError(kTimeSpent);
    budget.lastPosition_ = 0;
    const int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0,
                                   budget.engine_->data.get(), budget.engine_->context.get());
    if (result >= 0) return true;
    switch (result) {
        case PCRE2_ERROR_NOMATCH:
            return false;
        case PCRE2_ERROR_CALLOUT:
            throw DevicePatternError(kTimeSpent);
        case PCRE2_ERROR_NOMEMORY:
            throw std::bad_alloc();
        default:
            throw DevicePatternError(EngineMessage(result));
    }
}

bool CompiledDevicePattern::Matches(const String& value) const {
    if (!code_) return true;
    MatchingBudget budget;
    return Matches(value, budget);
}

std::size_t DevicePatternsCompiled() { return patternsCompiled; }

}  // namespace Rsm
