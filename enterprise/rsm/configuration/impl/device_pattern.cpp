#include "enterprise/rsm/configuration/impl/device_pattern.h"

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
// in ECMAScript; \C, which could split a UTF-8 sequence, is refused.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_CASELESS | PCRE2_ALT_BSUX |
                                          PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                                          PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOLLAR_ENDONLY |
                                          PCRE2_NEVER_BACKSLASH_C;

// What one match may take before the engine gives up. The steps (backtracking
// points) bound the time: between two steps the engine walks at most the
// pattern and the value, so at this count the costliest patterns found give
// up within a few milliseconds against a 255-character value on the product
// build, while ordinary patterns take a few hundred steps. The depth (steps
// still open) and the memory bound the engine's stack of backtracking points,
// whose entries grow with the pattern's groups: an ordinary pattern needs a
// few levels per character of the value and some 100 bytes per level.
constexpr std::uint32_t kMatchSteps = 3000;
constexpr std::uint32_t kMatchDepth = 2000;
constexpr std::uint32_t kMatchMemoryKiB = 2048;

template <typename T, void (*Free)(T*)>
struct EngineFree {
    void operator()(T* object) const { Free(object); }
};
using CompileContext = std::unique_ptr<pcre2_compile_context,
                                       EngineFree<pcre2_compile_context, pcre2_compile_context_free>>;
using MatchContext = std::unique_ptr<pcre2_match_context,
                                     EngineFree<pcre2_match_context, pcre2_match_context_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, EngineFree<pcre2_match_data, pcre2_match_data_free>>;

// The contexts are built once and only read afterwards, by any thread.
pcre2_compile_context* CompileSettings() {
    static const CompileContext settings = [] {
        CompileContext context(pcre2_compile_context_create(nullptr));
        if (!context) throw std::bad_alloc();
        pcre2_set_max_pattern_length(context.get(), kLongestDevicePattern);
        pcre2_set_parens_nest_limit(context.get(), kDeepestDevicePatternNesting);
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
        return context;
    }();
    return settings.get();
}

pcre2_match_context* MatchSettings() {
    static const MatchContext settings = [] {
        MatchContext context(pcre2_match_context_create(nullptr));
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

}  // namespace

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

bool CompiledDevicePattern::Matches(const String& value) const {
    if (!code_) return true;
    const std::string utf8 = Common::ToUtf8(value);
    // Match data of its own per call: the compiled form is shared between
    // threads, the data the engine writes is not.
    const MatchData data(pcre2_match_data_create(1, nullptr));
    if (!data) throw std::bad_alloc();
    const int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0,
                                   data.get(), MatchSettings());
    if (result >= 0) return true;
    if (result == PCRE2_ERROR_NOMATCH) return false;
    throw DevicePatternError(EngineMessage(result));
}

std::size_t DevicePatternsCompiled() { return patternsCompiled; }

}  // namespace Rsm
