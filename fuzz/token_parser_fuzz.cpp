// The token parser. The input is zero-separated UTF-8 parts: the text, the
// escape (empty: none), then up to four delimiters. Delimiters and escapes stay
// in the events, so the events spell the text again; tokens and delimiters
// alternate, starting and ending with a token, except that an empty text with
// delimiters or an escape gives no token at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "enterprise/common/strings/token_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

class Recorder final : public Core::TokenAnalyzer {
public:
    void Begin() override {
        FUZZ_CHECK(!begun && !ended);
        begun = true;
    }
    void OnDelimiter(const String& delimiter) override {
        FUZZ_CHECK(begun && !ended && expectDelimiter && !delimiter.empty());
        expectDelimiter = false;
        spelled += delimiter;
    }
    void OnToken(const String& token) override {
        FUZZ_CHECK(begun && !ended && !expectDelimiter);
        expectDelimiter = true;
        spelled += token;
    }
    void End() override {
        FUZZ_CHECK(begun && !ended && (expectDelimiter || spelled.empty()));
        ended = true;
        noToken = !expectDelimiter;
    }

    bool begun = false;
    bool ended = false;
    bool expectDelimiter = false;
    bool noToken = false;
    String spelled;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<String> parts(1);
    for (std::size_t i = 0, start = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) continue;
        parts.back() = Common::FromUtf8(std::string(reinterpret_cast<const char*>(data) + start, i - start));
        if (i < size) parts.emplace_back();
        start = i + 1;
    }
    if (parts.size() > 6) return 0;
    Core::TokenParserSettings settings;
    if (parts.size() > 1) settings.escape = parts[1];
    bool emptyDelimiter = false;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        settings.delimiters.insert(parts[i]);
        emptyDelimiter = emptyDelimiter || parts[i].empty();
    }
    Recorder recorder;
    try {
        Core::AnalyzeTokens(parts[0], settings, recorder);
    } catch (const Common::Error&) {
        FUZZ_CHECK(emptyDelimiter);
        return 0;
    }
    FUZZ_CHECK(!emptyDelimiter && recorder.ended);
    FUZZ_CHECK(recorder.spelled == parts[0]);
    const bool special = !settings.escape.empty() || !settings.delimiters.empty();
    FUZZ_CHECK(recorder.noToken == (parts[0].empty() && special));
    return 0;
}
