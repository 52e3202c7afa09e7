// The command line, given as zero-separated arguments. The configurable parser
// (the program's prefix, separator and keywords, case-insensitive here) either
// raises Common::Error or accounts for every argument once; the program's own
// option reading raises nothing but Common::Error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/cmdline.h"
#include "core/common/error.h"
#include "core/common/cmdline_parser.h"
#include "core/common/token_enum.h"
#include "enterprise/rsm/mtx/hcl/options.h"
#include "fuzz/fuzz_check.h"

namespace {

const char16_t* const kOptions[] = {u"silent", u"disable-report", u"x"};
const char16_t* const kNamed[] = {u"data-size", u"sender-name", u"x-"};

// Sets up the parser with prefixes "--" and "-", separators "=" and "==", and the keywords below.
// A Common::Error from building the command line ends the check. Otherwise the positional
// arguments, set options and named values are added up, and the sum must not exceed the argument
// count, which includes "program".
void CheckParser(const std::vector<const char*>& arguments) {
    Common::ParametrizedParser::PrefixBuilder prefixes;
    prefixes.Add(u"--");
    prefixes.Add(u"-");
    Common::ParametrizedParser::ValueSeparatorBuilder separators;
    separators.Add(u"=");
    separators.Add(u"==");
    Common::ParametrizedParser::KeywordsBuilder<Common::ParametrizedParser::CaseInsensitiveKeywordTraits> keywords;
    for (const char16_t* name : kOptions) keywords.AddOption(name);
    for (const char16_t* name : kNamed) keywords.AddNamedArg(name);
    const auto tokens = Common::CreateTokenEnumerator(arguments.data(), arguments.data() + arguments.size());
    const auto parser = Common::CreateCommandLineParser(prefixes, separators, keywords);
    std::unique_ptr<Common::CommandLine> commandLine;
    try {
        commandLine = Common::CreateCommandLine(*tokens, *parser);
    } catch (const Common::Error&) {
        return;
    }
    std::size_t accounted = commandLine->GetPositionalArgsCount();
    for (const char16_t* name : kOptions) accounted += commandLine->IsOptionSet(name);
    for (const char16_t* name : kNamed) {
        const std::vector<String> values = commandLine->GetNamedArgValues(name);
        accounted += values.size();
        // GetNamedArg must give the last value of a repeated name, or the fallback when the name
        // was not given.
        const String fallback = u"\xFFFF";
        FUZZ_CHECK(commandLine->GetNamedArg(name, fallback) == (values.empty() ? fallback : values.back()));
    }
    // An option given twice counts once above.
    FUZZ_CHECK(accounted <= arguments.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // "program" takes the place of argv[0], ahead of the arguments taken from the input.
    std::vector<std::string> storage{"program"};
    // The loop runs while start <= size, so a trailing or lone zero byte yields an empty argument.
    // For example, "a\0b" (size 3) cuts at 1 and then at npos clamped to 3, giving "a" and "b"; an
    // empty input gives one empty argument.
    for (std::size_t start = 0; start <= size;) {
        const std::size_t end = std::min(text.find('\0', start), size);
        storage.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The pointers point into storage, which is not changed after this, so they stay valid.
    std::vector<const char*> arguments;
    for (const std::string& argument : storage) {
        // The help option ends the process after printing.
        if (argument == "--help") return 0;
        arguments.push_back(argument.c_str());
    }
    CheckParser(arguments);
    try {
        // The same arguments as argc and argv, so the argument count includes "program".
        Hcl::ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
    } catch (const Common::Error&) {
    } catch (...) {
        FUZZ_CHECK(!"reading the options raised something other than Common::Error");
    }
    return 0;
}
