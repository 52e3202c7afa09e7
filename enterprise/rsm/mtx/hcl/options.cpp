/*
 * Turns the program's arguments into the run's Options and the default device test plan.
 * ReadCommandLine registers every known "--" option and "--name=value" argument and tokenizes all
 * of argv. ParseCommandLine then reads the result once. "--help" is handled first: it prints the
 * option list and ends the process. The enable/disable pairs and the data size become the changer,
 * drive and eject settings.
 */
#include "enterprise/rsm/mtx/hcl/options.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/common/cmdline.h"
#include "core/common/cmdline_parser.h"
#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "core/common/token_enum.h"
#include "enterprise/rsm/mtx/hcl/console.h"
#include "enterprise/rsm/mtx/hcl/size_text.h"

namespace Hcl {
namespace {

// Bare flags: each is only set or not set and takes no value.
constexpr const char* kOptionKeywords[] = {
    "help",           "disable-pause", "check-all-devices", "enable-erase",   "disable-erase",
    "enable-tape-attributes", "disable-tape-attributes", "enable-inventory", "disable-inventory",
    "enable-move",    "disable-move",  "enable-eject",      "disable-eject",  "silent",
    "disable-report",
};
// Arguments written as "--name=value", such as "--data-size=4G".
constexpr const char* kNamedArgumentKeywords[] = {"mtx-configuration", "data-size", "sender-email", "sender-name"};

constexpr Common::ErrorKind kCommandLineErrorKind = 0xA;

std::unique_ptr<Common::CommandLine> ReadCommandLine(int argc, const char* const* argv) {
    // The "--" prefix and the "=" separator, together with the two keyword lists, are the whole
    // grammar the parser accepts.
    Common::ParametrizedParser::PrefixBuilder prefixes;
    prefixes.Add(u"--");
    Common::ParametrizedParser::ValueSeparatorBuilder separators;
    separators.Add(u"=");
    Common::ParametrizedParser::KeywordsBuilder<Common::ParametrizedParser::KeywordTraits> keywords;
    for (const char* name : kOptionKeywords) keywords.AddOption(Common::WidenAscii(name));
    for (const char* name : kNamedArgumentKeywords) keywords.AddNamedArg(Common::WidenAscii(name));

    // The tokens run over argv[0] to argv[argc - 1], so the program path is parsed along with the
    // options.
    std::unique_ptr<Common::TokenEnumerator> tokens = Common::CreateTokenEnumerator(argv, argv + argc);
    std::unique_ptr<Common::CommandLineParser> parser = Common::CreateCommandLineParser(prefixes, separators, keywords);
    return Common::CreateCommandLine(*tokens, *parser);
}

// The default size is passed in as text, so the help shows exactly the value that ReadDataSize
// falls back to.
void WriteHelp(const std::string& defaultSizeText) {
    struct HelpLine {
        const char* option;
        std::string text;
    };
    const HelpLine lines[] = {
        {"--disable-pause", " - " + std::string(" Do not pause after all tests. Pausing is useful when the tool runs from "
                                                "Windows Explorer.")},
        {"--help", " - Display help."},
        {"--mtx-configuration=<value>", " - Path to the file with the configuration of SCSI commands."},
        {"--check-all-devices",
         " - Check all devices without deleting them. Specify options starting with 'enable' to tune the tests."},
        {"--enable-erase", " - Enable erase testing. Disabled by default."},
        {"--disable-erase", " - Disable erase testing."},
        {"--data-size", " - Size of data for reading/writing. To disable, specify 0. You can use suffixes k,M,G,T. "
                        "By default " + defaultSizeText + "."},
        {"--enable-tape-attributes", " - Check tape attributes."},
        {"--disable-tape-attributes", " - Do not check tape attributes."},
        {"--enable-move", " - Check moving of a tape between slots."},
        {"--disable-move", " - Do not check moving of a tape between slots."},
        {"--silent", " - Do not ask about test configuration (by default). Specify options starting with 'enable' to "
                     "tune the tests."},
        {"--disable-report", " - Do not send a report to Quorvex. By default, a report is sent."},
        {"--sender-email", " - The sender's email address."},
        {"--sender-name", " - The sender's name."},
    };
    std::cout << "Command-line parameters:" << std::endl << std::endl;
    // Each option name is printed in green, followed by its description.
    for (const HelpLine& line : lines) std::cout << ColoredText(line.option, Green) << line.text << std::endl;
}

// "enable-" wins over its "disable-" twin; neither keeps the default.
bool EnableDisable(const Common::CommandLine& commandLine, const char16_t* enable, const char16_t* disable,
                   bool defaultValue) {
    if (commandLine.IsOptionSet(enable)) return true;
    if (commandLine.IsOptionSet(disable)) return false;
    return defaultValue;
}

// A missing "--data-size" takes defaultSizeText, which then goes through ParseSizeText like a
// typed value. An empty value gives kDefaultDataSize directly.
std::uint64_t ReadDataSize(const Common::CommandLine& commandLine, const std::string& defaultSizeText) {
    const String value = commandLine.GetNamedArg(u"data-size", Common::FromUtf8(defaultSizeText));
    if (value.empty()) return kDefaultDataSize;
    const std::uint64_t size = ParseSizeText(value);
    // Taking the invalid marker as a size would start a 16 EiB test.
    if (size == kInvalidSize) {
        throw Common::Error(COMMON_ERROR_SITE, kCommandLineErrorKind,
                            Common::FormatString(GetMessageText(Msg::InvalidDataSizeOption), value));
    }
    return size;
}

}  // namespace

Options ParseCommandLine(int argc, const char* const* argv) {
    const std::unique_ptr<Common::CommandLine> commandLine = ReadCommandLine(argc, argv);
    // The default size is formatted once, both for the help text and as the fallback text for
    // "--data-size".
    const std::string defaultSizeText = FormatSize(kDefaultDataSize);
    // The whole command line has already been parsed at this point, so an unknown option fails
    // even when "--help" is given.
    if (commandLine->IsOptionSet(u"help")) {
        WriteHelp(defaultSizeText);
        std::exit(0);
    }

    // Flags that are absent keep the struct's defaults: pause on, report on, silent off, all
    // devices off.
    Options options;
    // Missing text arguments become empty strings. The sender fields are converted to UTF-8.
    options.mtxConfigurationPath = commandLine->GetNamedArg(u"mtx-configuration", String());
    options.senderEmail = Common::ToUtf8(commandLine->GetNamedArg(u"sender-email", String()));
    options.senderName = Common::ToUtf8(commandLine->GetNamedArg(u"sender-name", String()));
    options.pause = !commandLine->IsOptionSet(u"disable-pause");
    options.checkAllDevices = commandLine->IsOptionSet(u"check-all-devices");
    options.silent = commandLine->IsOptionSet(u"silent");
    options.sendReport = !commandLine->IsOptionSet(u"disable-report");

    ChangerTestSettings changer;
    // Inquiry has no option, so it always runs.
    changer.inquiry = true;
    // Inventory, move, tape attributes and eject default to on, so only their "disable-" flags
    // change anything.
    changer.inventory = EnableDisable(*commandLine, u"enable-inventory", u"disable-inventory", true);
    changer.move = EnableDisable(*commandLine, u"enable-move", u"disable-move", true);

    DriveTestSettings drive;
    // Erase is off unless asked for; "disable-erase" only restates the default.
    drive.erase = commandLine->IsOptionSet(u"enable-erase");
    // This may throw when "--data-size" is not a size, after the other options have already been
    // read.
    drive.dataSize = ReadDataSize(*commandLine, defaultSizeText);
    drive.tapeAttributes = EnableDisable(*commandLine, u"enable-tape-attributes", u"disable-tape-attributes", true);

    options.defaultSettings.eject = EnableDisable(*commandLine, u"enable-eject", u"disable-eject", true);
    options.defaultSettings.changer = changer;
    options.defaultSettings.drive = drive;
    return options;
}

}  // namespace Hcl
