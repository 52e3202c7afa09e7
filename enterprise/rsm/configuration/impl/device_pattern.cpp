#include "enterprise/rsm/configuration/impl/device_pattern.h"

#include <atomic>
#include <new>
#include <optional>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include "enterprise/rsm/configuration/impl/allocated_size.h"
#include "enterprise/rsm/configuration/impl/linear_engine_memory.h"
#include "enterprise/rsm/configuration/impl/linear_parse_memory.h"
#include "enterprise/rsm/configuration/impl/linear_pattern_text.h"

namespace Rsm {
namespace {

std::atomic<std::size_t> patternsCompiled{0};

// ECMAScript's reading of \u, \x, [] and [^], and of a back-reference to a
// group that has not matched (it matches the empty text); case-insensitive;
// anchored at the start. "$" only at the very end and "." never at a line end,
// as in ECMAScript; \C, which could split a UTF-8 sequence, is refused. The
// engine checks every pattern with these, and the translation for the
// linear-time engine reads what it has checked as it reads it.
constexpr std::uint32_t kCommonOptions = PCRE2_UTF | PCRE2_CASELESS | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                         PCRE2_MATCH_UNSET_BACKREF | PCRE2_ANCHORED | PCRE2_DOLLAR_ENDONLY |
                                         PCRE2_NEVER_BACKSLASH_C;
// The backtracking matcher is told to cover the whole value, and calls back
// before every item of the pattern, which is where the matching time is read.
// A pattern whose form with callouts passes the engine's size is refused when
// the backtracking matcher must take it. The engine would make a repetition
// possessive where it takes the next item's characters to be none of its own,
// and reads `\S` and `\v` as apart although without Unicode properties both
// take the line separator: `\S*\v` would never match one.
constexpr std::uint32_t kBacktrackingOptions =
    kCommonOptions | PCRE2_ENDANCHORED | PCRE2_AUTO_CALLOUT | PCRE2_NO_AUTO_POSSESS;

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

// The budget's own copy of the limits, with the callout pointing at it, and
// the match data, whose backtracking memory the engine keeps from one match
// to the next of a lookup.
struct BacktrackingScratch final : MatcherScratch {
    BacktrackingScratch(MatchContext limits, MatchData matchData, MatchingBudget& owner)
        : context(std::move(limits)), data(std::move(matchData)), budget(owner) {}

    // Counts a callout and the bytes of the value the engine moved over since
    // the last one: the engine's costliest work between two callouts, a
    // repeat of a class of some 300 items walking the value, walks it.
    static int Callout(pcre2_callout_block* block, void* self) {
        BacktrackingScratch& scratch = *static_cast<BacktrackingScratch*>(self);
        const std::size_t position = block->current_position;
        const std::size_t moved = position > scratch.lastPosition ? position - scratch.lastPosition
                                                                  : scratch.lastPosition - position;
        scratch.lastPosition = position;
        return scratch.budget.Charge(1 + moved) ? 0 : PCRE2_ERROR_CALLOUT;
    }

    MatchContext context;
    MatchData data;
    MatchingBudget& budget;
    // Where the engine stood at its last callout, in bytes of the value.
    std::size_t lastPosition = 0;
};

BacktrackingScratch& ScratchOf(MatchingBudget& budget) {
    if (auto* kept = static_cast<BacktrackingScratch*>(budget.Scratch())) return *kept;
    MatchContext context(pcre2_match_context_copy(MatchSettings()));
    if (!context) throw std::bad_alloc();
    MatchData data(pcre2_match_data_create(1, EngineMemory()));
    if (!data) throw std::bad_alloc();
    auto scratch = std::make_unique<BacktrackingScratch>(std::move(context), std::move(data), budget);
    pcre2_set_callout(scratch->context.get(), BacktrackingScratch::Callout, scratch.get());
    BacktrackingScratch& made = *scratch;
    budget.KeepScratch(std::move(scratch));
    return made;
}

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

// The engine allocates a compiled form for its estimate of the length, which
// for classes of characters beyond one byte may be several times what it
// writes, and reports as the form's size only what it wrote. Its copy takes
// that size, which is what the load counts for a pattern kept.
OwnedCode Kept(OwnedCode compiled) {
    OwnedCode copy(pcre2_code_copy(compiled.get()));
    if (!copy) throw std::bad_alloc();
    return copy;
}

// The linear-time engine's memory for one pattern: its compiled program and
// the automaton its matches build and keep, which the engine holds within
// it; a match whose automaton would outgrow it takes the engine's slower way,
// in linear time too. Each pattern gets the least of these memories, doubled
// from the smallest, that compiles it, so that what its matches may keep is
// set by its program and counted at load with it. A pattern that does not
// compile within the largest is refused. Counted repetitions nested inside
// one another may repeat at most 1,000 times together.
constexpr std::int64_t kLeastLinearPatternMemory = 1024;
constexpr std::int64_t kLinearPatternMemory = 8 * 1024 * 1024;

re2::RE2::Options LinearOptions(std::int64_t memory) {
    re2::RE2::Options settings;
    settings.set_case_sensitive(false);
    settings.set_never_capture(true);
    settings.set_log_errors(false);
    settings.set_max_mem(memory);
    return settings;
}

// Whether the bytes are UTF-8 that the backtracking engine matches: each
// character in its shortest form, none a surrogate or beyond U+10FFFF. The
// linear-time engine would match other bytes too, as no character.
bool IsUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
        if (length == 0 || at + length > bytes.size()) return false;
        std::uint32_t character = lead & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            character = (character << 6) | (next & 0x3Fu);
        }
        const std::uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (character < shortest || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

[[noreturn]] void GiveUp(int result) {
    if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    throw DevicePatternError(EngineMessage(result));
}

}  // namespace

// A pattern is matched by exactly one of the engines.
struct CompiledDevicePattern::Code {
    std::unique_ptr<const re2::RE2> linear;
    // The memory the linear-time engine was given for it.
    std::int64_t linearMemory = 0;
    OwnedCode backtracking;
};

namespace {

void CompileLinear(const std::string& text, std::unique_ptr<const re2::RE2>& engine, std::int64_t& memory) {
    for (memory = kLeastLinearPatternMemory;; memory *= 2) {
        engine = WithLinearEngineReserve(
            [&] { return std::make_unique<const re2::RE2>(text, LinearOptions(memory)); });
        if (engine->ok()) return;
        if (engine->error_code() != re2::RE2::ErrorPatternTooLarge || memory >= kLinearPatternMemory)
            throw DevicePatternError(engine->error());
    }
}

}  // namespace

CompiledDevicePattern::CompiledDevicePattern(const String& text, PatternMatcher matcher) : text_(text) {
    if (text_.empty()) return;
    const std::string utf8 = Common::ToUtf8(text_);
    code_ = std::make_unique<Code>();
    // The engine refuses what the file's syntax does not allow, in its own
    // words; the translation reads only what it has taken.
    OwnedCode checked = Compile(utf8, kCommonOptions);
    const std::optional<std::string> linearText =
        matcher == PatternMatcher::Chosen ? LinearPatternText(utf8) : std::nullopt;
    if (linearText) {
        checked.reset();
        CompileLinear(*linearText, code_->linear, code_->linearMemory);
    } else {
        code_->backtracking = Kept(Compile(utf8, kBacktrackingOptions));
    }
    ++patternsCompiled;
}

CompiledDevicePattern::~CompiledDevicePattern() = default;

std::size_t CompiledDevicePattern::CompiledSize() const {
    if (!code_) return 0;
    // The pattern's own text with its end, as the allocator hands it out.
    const std::size_t text = AllocatedSize((text_.capacity() + 1) * sizeof(char16_t));
    if (code_->linear)
        return static_cast<std::size_t>(code_->linearMemory) + HeldBesideLinearMemory(code_->linear->pattern()) +
               text;
    std::size_t size = 0;
    pcre2_pattern_info(code_->backtracking.get(), PCRE2_INFO_SIZE, &size);
    // Beside the engine's compiled form, a pattern it takes holds our own
    // objects.
    return AllocatedSize(size) + AllocatedSize(sizeof(Code)) + text;
}

bool CompiledDevicePattern::Backtracks() const { return code_ && code_->backtracking; }

std::size_t CompiledDevicePattern::LinearInstructions() const {
    return code_ && code_->linear ? static_cast<std::size_t>(code_->linear->ProgramSize()) : 0;
}

bool CompiledDevicePattern::Matches(const String& value, MatchingBudget& budget) const {
    if (!code_) return true;
    return MatchesUtf8(Common::ToUtf8(value), budget);
}

bool CompiledDevicePattern::MatchesUtf8(std::string_view utf8, MatchingBudget& budget) const {
    if (!code_) return true;
    if (code_->linear) {
        // Nothing in it can run away: its time is the program's times the
        // value's, which the load bounds.
        budget.StartLinear();
        const bool matched = MatchLinear(utf8);
        budget.EndLinear();
        return matched;
    }
    budget.StartBacktracking();
    const bool matched = MatchBacktracking(utf8, budget);
    if (!budget.EndBacktracking()) throw MatchingTimeSpentError();
    return matched;
}

bool CompiledDevicePattern::MatchLinear(std::string_view utf8) const {
    if (!IsUtf8(utf8)) throw DevicePatternError("UTF-8 error: the value is not valid UTF-8");
    return WithLinearEngineReserve(
        [&] { return re2::RE2::FullMatch(re2::StringPiece(utf8.data(), utf8.size()), *code_->linear); });
}

bool CompiledDevicePattern::MatchBacktracking(std::string_view utf8, MatchingBudget& budget) const {
    // A match that never reaches a callout still looks at the whole value.
    if (!budget.Charge(1 + utf8.size())) throw MatchingTimeSpentError();
    BacktrackingScratch& scratch = ScratchOf(budget);
    scratch.lastPosition = 0;
    const int result = pcre2_match(code_->backtracking.get(), reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(),
                                   0, 0, scratch.data.get(), scratch.context.get());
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
