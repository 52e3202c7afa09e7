// Loading "tape_devices.xml": what each element stores, and one case for each
// message the loader raises.
#include <gtest/gtest.h>

#include <fstream>

#include "config/config_test_support.h"
#include "core/xml/xml_parse_error.h"

namespace {

using ConfigTest::ErrorLink;
using ConfigTest::Load;
using ConfigTest::LoadFailure;
using ConfigTest::RefusedPattern;

// Kind carried by the loader's tag and attribute messages and by its empty-identity and slot-link
// messages; ErrorLink compares it by value together with the text.
constexpr Common::ErrorKind kContent = 0x15003EB;
// Kind of the number-format reason; in every case below, a non-numeric or too-wide value gives a
// Tag link followed by this reason.
constexpr Common::ErrorKind kNumber = 0xFFFFFFFF;

// Wraps a body in the root with version "1"; the cases refuse both "2" and "01", so the version
// must be written exactly as "1", not merely equal to one.
std::string Devices(const std::string& body) { return "<vord_devices version=\"1\">" + body + "</vord_devices>"; }

// Link for an element refused at the given slash-separated path; refusals inside inline operations
// are named by the bare element name instead, as in Tag("fly").
ErrorLink Tag(const std::string& path) { return {kContent, "Invalid XML tag '" + path + "'."}; }
// The value is quoted as written in the document, so an empty value shows as ''.
ErrorLink Attribute(const std::string& name, const std::string& value) {
    return {kContent, "Invalid XML attribute '" + name + "' with value '" + value + "'."};
}
const ErrorLink kBadNumber{kNumber, "Invalid number format"};
// The engine's text for an over-long pattern; the cases put the limit between 1024 characters,
// which loads, and 1025, which is refused.
const std::string kTooLong = "Pattern string is longer than the limit set by the application.";

// One refused document: a label for the trace, the document text, and the expected chain, with the
// loader's message first and then its reasons.
struct Rejection {
    const char* what;
    std::string xml;
    std::vector<ErrorLink> chain;
};

class ConfigurationRejectionTest : public ::testing::TestWithParam<Rejection> {};

// Cases are named only by index, so the trace label is what identifies a failing case.
TEST_P(ConfigurationRejectionTest, RaisesTheMessageWithItsReasons) {
    SCOPED_TRACE(GetParam().what);
    EXPECT_EQ(LoadFailure(GetParam().xml), GetParam().chain);
}

// Worked bounds from the cases: 48,000 parentheses exceed the length limit, so length is reported
// rather than depth, and the value is shown as its first 64 characters plus "...". The
// 67-character, 33-deep pattern is under the length limit and is shown whole, with the depth
// message. 4294967301 is 2^32+5, so cutting it to 32 bits would have stored 5. Changing the order
// of the cases renames every case after the change.
INSTANTIATE_TEST_SUITE_P(
    Messages, ConfigurationRejectionTest,
    ::testing::Values(
        Rejection{"root of another name", "<devices/>", {Tag("/devices")}},
        Rejection{"version 2", "<vord_devices version='2'/>",
                  {Tag("/vord_devices"), {0x15003EA, "INVALID_CONFIGURATION_FILE_VERSION"}}},
        Rejection{"version 01", "<vord_devices version='01'/>",
                  {Tag("/vord_devices"), {0x15003EA, "INVALID_CONFIGURATION_FILE_VERSION"}}},
        Rejection{"unknown root attribute", "<vord_devices size='1'/>", {Attribute("size", "1")}},
        Rejection{"mtx_configuration under the root", Devices("<mtx_configuration/>"),
                  {Tag("/vord_devices/mtx_configuration")}},
        Rejection{"unknown child of a library", Devices("<library vendor='A'><colour/></library>"),
                  {Tag("/vord_devices/library/colour")}},
        // Patterns the engine could not parse or match within bounds; a pattern
        // refused for its length shows only its start.
        Rejection{"24,000 nested parentheses",
                  Devices("<drive serial='" + std::string(24000, '(') + std::string(24000, ')') + "'/>"),
                  {RefusedPattern("serial", std::string(64, '(') + "...", kTooLong)}},
        Rejection{"120,000-character literal", Devices("<library product='" + std::string(120000, 'Q') + "'/>"),
                  {RefusedPattern("product", std::string(64, 'Q') + "...", kTooLong)}},
        Rejection{"one byte beyond the length", Devices("<drive vendor='" + std::string(1025, 'V') + "'/>"),
                  {RefusedPattern("vendor", std::string(64, 'V') + "...", kTooLong)}},
        Rejection{"33 nested groups", Devices("<drive vendor='" + std::string(33, '(') + "A" + std::string(33, ')') + "'/>"),
                  {RefusedPattern("vendor", std::string(33, '(') + "A" + std::string(33, ')'),
                                  "Parentheses are too deeply nested.")}},
        Rejection{"unknown library attribute", Devices("<library vendor='A' colour='red'/>"),
                  {Attribute("colour", "red")}},
        Rejection{"attribute on display_name", Devices("<drive vendor='A'><display_name lang='en'/></drive>"),
                  {Attribute("lang", "en")}},
        Rejection{"empty slot-link value", Devices("<library serial='S1'><drive serial=''/></library>"),
                  {Attribute("serial", "")}},
        Rejection{"unknown slot-link attribute", Devices("<library serial='S1'><drive slot='1'/></library>"),
                  {Attribute("slot", "1")}},
        Rejection{"slot link without the changer's serial",
                  Devices("<library vendor='A' product='B'><drive index='1' serial='D1'/></library>"),
                  {{kContent, "Please specify the serial number of the medium changer when linking a "
                              "tape drive with a slot."}}},
        Rejection{"mode of the wrong case", Devices("<drive vendor='A'><skip_filemarks value='Async'/></drive>"),
                  {Attribute("value", "Async")}},
        Rejection{"empty mode", Devices("<drive vendor='A'><rewind value=''/></drive>"), {Attribute("value", "")}},
        Rejection{"entry without identity, later entries valid",
                  Devices("<library/><library vendor='A'/><drive vendor='B'/>"),
                  {{kContent, "The following attributes are empty: 'serial', 'vendor', 'product', 'revision'."}}},
        Rejection{"drive entry without identity", Devices("<drive><display_name>x</display_name></drive>"),
                  {{kContent, "The following attributes are empty: 'serial', 'vendor', 'product', 'revision'."}}},
        Rejection{"text inside a library", Devices("<library vendor='A'>x</library>"),
                  {Tag("/vord_devices/library"),
                   {0x15003ED, "The text found in the configuration file is invalid: x."}}},
        Rejection{"number that is not a number",
                  Devices("<drive vendor='A'><default_block_size value='64k'/></drive>"),
                  {Tag("/vord_devices/drive/default_block_size"), kBadNumber}},
        Rejection{"slot index that is not a number",
                  Devices("<library serial='S'><drive index='one'/></library>"),
                  {Tag("/vord_devices/library/drive"), kBadNumber}},
        // A value too wide for its field is refused, never cut to its low bits.
        Rejection{"flag of 256", Devices("<library vendor='A'><eject_before_unmount value='256'/></library>"),
                  {Tag("/vord_devices/library/eject_before_unmount"), kBadNumber}},
        Rejection{"size beyond 32 bits",
                  Devices("<drive vendor='A'><read_cache_size value='4294967296'/></drive>"),
                  {Tag("/vord_devices/drive/read_cache_size"), kBadNumber}},
        Rejection{"inline timeout beyond 32 bits",
                  Devices("<drive vendor='A'><mtx_configuration><move_media>"
                          "<timeout value='4294967301'/></move_media></mtx_configuration></drive>"),
                  {Tag("/vord_devices/drive"), kBadNumber}},
        Rejection{"inline unknown operation",
                  Devices("<library vendor='A'><mtx_configuration><fly/></mtx_configuration></library>"),
                  {Tag("fly")}},
        Rejection{"inline unknown setting",
                  Devices("<library vendor='A'><mtx_configuration><get_element_status><immediate value='1'/>"
                          "</get_element_status></mtx_configuration></library>"),
                  {Tag("immediate")}},
        Rejection{"unknown mtx_configuration attribute",
                  Devices("<library vendor='A'><mtx_configuration path='x'/></library>"),
                  {Attribute("path", "x")}}),
    [](const ::testing::TestParamInfo<Rejection>& info) { return "Case" + std::to_string(info.index); });

// The engine's message follows the quoted value as a sentence of its own.
TEST(ConfigurationLoaderTest, PatternThatDoesNotCompileNamesTheLibraryMessage) {
    // The pattern is well within the length and depth bounds, so the engine's own parse message is
    // the reason attached to the quoted value.
    EXPECT_EQ(LoadFailure(Devices("<library vendor='A' product='(Scalar'/>")),
              std::vector<ErrorLink>{RefusedPattern("product", "(Scalar", "Missing closing parenthesis.")});
}

TEST(ConfigurationLoaderTest, PatternsAtTheBoundsLoadAndMatch) {
    // 32 levels load while 33 are refused above, which pins the depth bound.
    const std::string nested = std::string(32, '(') + "V" + std::string(32, ')');
    // The longest pattern: a literal longer than any identity text.
    const std::string literal(1024, 'P');
    // S{281,} needs at least 281 characters and (?:R){1000} exactly 1000; the upper-case patterns
    // are matched below against lower-case text.
    const Rsm::DevicesConfiguration configuration = Load(Devices(
        "<drive vendor='" + nested + "' product='" + literal + "' serial='S{281,}' revision='(?:R){1000}'/>"));
    ASSERT_EQ(configuration.drives.size(), 1u);
    const Rsm::DriveConfiguration drive = configuration.drives[0];
    const String product(1024, u'p');
    const String revision(1000, u'r');
    // 300 characters satisfy the open-ended repeat, 281 is its lower edge and 280 falls below it;
    // "v" matches the 32-deep group around V.
    EXPECT_TRUE(Rsm::MatchDevice(drive, String(300, u's'), u"v", product, revision));
    EXPECT_TRUE(Rsm::MatchDevice(drive, String(281, u's'), u"v", product, revision));
    EXPECT_FALSE(Rsm::MatchDevice(drive, String(280, u's'), u"v", product, revision));
    // One character short fails for both the literal and the fixed repeat, so a pattern must match
    // the whole field, not just a part of it.
    EXPECT_FALSE(Rsm::MatchDevice(drive, String(281, u's'), u"v", product.substr(1), revision));
    EXPECT_FALSE(Rsm::MatchDevice(drive, String(281, u's'), u"v", product, revision.substr(1)));
}

TEST(ConfigurationLoaderTest, MalformedDocumentGivesTheParseErrorWithItsPosition) {
    try {
        Load("<vord_devices>\n  <library vendor='A'>\n</vord_devices>");
        FAIL() << "loaded";
    } catch (const Common::Error& error) {
        // ASSERT stops the test before the line and column fields are read from an error of
        // another kind.
        ASSERT_EQ(error.Kind(), kXmlParseErrorKind);
        EXPECT_EQ(error.chain->type->GetNumberField(error.chain, "line"), 3u);
        EXPECT_EQ(error.chain->type->GetNumberField(error.chain, "column"), 1u);
        EXPECT_STREQ(error.chain->function, "LoadConfiguration");
    }
}

TEST(ConfigurationLoaderTest, EmptyRootGivesTheDefaults) {
    // With no children, the root gives adapter scanning on, a default MtxConfiguration and no
    // entries.
    const Rsm::DevicesConfiguration configuration = Load("<vord_devices/>");
    EXPECT_TRUE(configuration.scan_scsi_adapters);
    EXPECT_EQ(configuration.mtx, Rsm::MtxConfiguration{});
    EXPECT_TRUE(configuration.libraries.empty());
    EXPECT_TRUE(configuration.drives.empty());
}

TEST(ConfigurationLoaderTest, LibraryEntriesStoreWhatTheirElementsSay) {
    // The first library checks flags given as "2" and as hex "0x1", a slot link with both
    // attributes and one with neither, next to display_name. The second repeats a flag element and
    // has a flag element with no value attribute.
    const Rsm::DevicesConfiguration configuration = Load(Devices(R"(
        <library vendor="V" product="P.*" revision="R1" serial="S1">
          <drive index="2" serial="D2"/>
          <drive/>
          <display_name>Main library</display_name>
          <eject_before_unmount value="2"/>
          <inject_before_mount value="0x1"/>
        </library>
        <library product="Q">
          <eject_before_unmount value="1"/>
          <eject_before_unmount value=""/>
          <inject_before_mount/>
        </library>
        <scan_scsi_adapters value="0"/>)"));
    EXPECT_FALSE(configuration.scan_scsi_adapters);
    ASSERT_EQ(configuration.libraries.size(), 2u);
    const Rsm::LibraryConfiguration& first = configuration.libraries[0];
    EXPECT_EQ(first.vendor, u"V");
    EXPECT_EQ(first.product, u"P.*");
    EXPECT_EQ(first.revision, u"R1");
    EXPECT_EQ(first.serial, u"S1");
    ASSERT_EQ(first.drives.size(), 2u);
    EXPECT_EQ(first.drives[0].index, 2u);
    EXPECT_EQ(first.drives[0].serial, u"D2");
    // A bare link stores index 0 and an empty serial; omitted attributes are accepted, while
    // serial='' is refused among the rejections.
    EXPECT_EQ(first.drives[1].index, 0u);
    EXPECT_EQ(first.drives[1].serial, u"");
    // "2" is within range and reads as true, while 256 is refused as too wide.
    EXPECT_TRUE(first.eject_before_unmount);
    EXPECT_TRUE(first.inject_before_mount);
    EXPECT_EQ(first.mtx, Rsm::MtxConfiguration{});

    const Rsm::LibraryConfiguration& second = configuration.libraries[1];
    EXPECT_EQ(second.product, u"Q");
    EXPECT_TRUE(second.vendor.empty());
    EXPECT_TRUE(second.drives.empty());
    EXPECT_FALSE(second.eject_before_unmount);  // the last element wins; empty is false
    EXPECT_FALSE(second.inject_before_mount);   // no value attribute: unchanged
}

TEST(ConfigurationLoaderTest, DriveEntriesStoreSizesAndModes) {
    // The numbers are written as 0x hex, as hex with an h suffix and padded with spaces. Text
    // inside size and mode elements is ignored here, whereas text directly inside a library is
    // refused.
    const Rsm::DevicesConfiguration configuration = Load(Devices(R"(
        <drive vendor="IBM" product="ULT.*">
          <default_block_size value="0x10000">any text</default_block_size>
          <read_cache_size value="10h"/>
          <write_cache_size value=" 512 "/>
          <rewind value="sync">x</rewind>
          <set_position value="async"/>
          <write_filemarks value="auto"/>
          <skip_filemarks/>
        </drive>)"));
    ASSERT_EQ(configuration.drives.size(), 1u);
    const Rsm::DriveConfiguration& drive = configuration.drives[0];
    EXPECT_EQ(drive.default_block_size, 65536u);
    // "10h" is read as hex: 0x10 = 16.
    EXPECT_EQ(drive.read_cache_size, 16u);
    EXPECT_EQ(drive.write_cache_size, 512u);
    EXPECT_EQ(drive.rewind, Rsm::OperationMode::Sync);
    EXPECT_EQ(drive.set_position, Rsm::OperationMode::Async);
    EXPECT_EQ(drive.write_filemarks, Rsm::OperationMode::Auto);
    // A mode element with no value attribute leaves Auto here, while value='' and 'Async' are
    // refused among the rejections.
    EXPECT_EQ(drive.skip_filemarks, Rsm::OperationMode::Auto);
}

TEST(ConfigurationLoaderTest, ScanScsiAdaptersIsFalseOnlyForEmptyOrZero) {
    // Only "0" and the empty text turn scanning off; "00", "false" and "no" keep it on, so the
    // value is compared as text rather than parsed as a number.
    const std::pair<const char*, bool> cases[] = {
        {"0", false}, {"", false}, {"1", true}, {"00", true}, {"false", true}, {"no", true}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Load(Devices(std::string("<scan_scsi_adapters value='") + value + "'/>")).scan_scsi_adapters,
                  expected);
    }
}

TEST(ConfigurationLoaderTest, InlineOperationsReplaceTheWholeMtxAndTheLastElementCounts) {
    // The second mtx_configuration replaces everything the first set. It names a file that does
    // not exist, yet the load succeeds with its inline operations.
    const Rsm::DevicesConfiguration configuration = Load(Devices(R"(
        <library vendor="A">
          <mtx_configuration><move_media><timeout value="600"/></move_media></mtx_configuration>
          <mtx_configuration file="not-there.xml">
            <rewind_media><immediate value="0"/></rewind_media>
          </mtx_configuration>
        </library>)"));
    const Rsm::MtxConfiguration& mtx = configuration.libraries[0].mtx;
    EXPECT_EQ(mtx.move_media.timeout, 300u);  // the first element no longer counts
    EXPECT_FALSE(mtx.rewind_media.immediate);
    Rsm::MtxConfiguration expected;
    expected.rewind_media.immediate = false;
    // Equality with a default MtxConfiguration that has only rewind's immediate changed shows that
    // move_media fell back to its default of 300.
    EXPECT_EQ(mtx, expected);
}

TEST(ConfigurationLoaderTest, OperationsFileIsReadFromTheConfigurationFolder) {
    ConfigTest::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "appdata" / "Configuration";
    // The operations file name is resolved under appdata/Configuration in the folder passed to
    // Load; the root element's name is not checked.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "changer_ops.xml") << "<any_root><erase_media><timeout/></erase_media>"
                                                 "<inventory><timeout value='0x20'/></inventory></any_root>";
    std::ofstream(folder / "broken_ops.xml") << "<any_root><inventory></any_root>";
    std::ofstream(folder / "wide_ops.xml") << "<r><inventory><timeout value='4294967301'/></inventory></r>";

    // Contents made only of spaces count as no inline operations, so the named file is read.
    const Rsm::DevicesConfiguration configuration = Load(
        Devices("<drive vendor='A'><mtx_configuration file='changer_ops.xml'>  </mtx_configuration></drive>"),
        scratch.AppData());
    const Rsm::MtxConfiguration& mtx = configuration.drives[0].mtx;
    EXPECT_EQ(mtx.erase_media.timeout, 0u);  // a setting without value stores 0
    EXPECT_EQ(mtx.inventory.timeout, 32u);

    const std::string path = "/vord_devices/drive/mtx_configuration";
    // Each failure case loads a document naming one file, against the same scratch app-data
    // folder.
    auto failure = [&](const char* file) {
        return LoadFailure(Devices(std::string("<drive vendor='A'><mtx_configuration file='") + file +
                                   "'/></drive>"),
                           scratch.AppData());
    };
    auto missing = failure("missing_ops.xml");
    ASSERT_GE(missing.size(), 2u);
    EXPECT_EQ(missing[0], Tag(path));
    // Only the upper 16 bits of the file layer's kind are pinned, so any code in that group
    // passes; the text is printed should the check fail.
    EXPECT_EQ(missing[1].kind & 0xFFFF0000u, 0x40000u) << missing[1].text;

    auto broken = failure("broken_ops.xml");
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0], Tag(path));
    // The parse error of the operations file comes as the reason under the mtx_configuration tag.
    EXPECT_EQ(broken[1], (ErrorLink{kXmlParseErrorKind, "Failed to parse the XML."}));

    EXPECT_EQ(failure("wide_ops.xml"), (std::vector<ErrorLink>{Tag(path), kBadNumber}));
}

TEST(ConfigurationLoaderTest, BinaryDocumentLoadsLikeText) {
    // Version 2: <vord_devices version="1"><library vendor="NEC"/></vord_devices>
    const std::string bytes = std::string("BXML\x02\x00", 6) +
                              std::string("\x01\x0Cvord_devices", 14) +   // root, id 1
                              std::string("\x02\x07version\x02" "1", 11) + // version="1"
                              std::string("\x00\x00", 2) +                 // end of attributes, empty item
                              std::string("\x03\x07library", 9) +          // child, id 3
                              std::string("\x04\x06vendor\x06NEC", 12) +   // vendor="NEC"
                              std::string("\x00\x00\x00", 3) +             // attributes end, item, content end
                              std::string("\x00\x00", 2);                  // item, root content end
    // The byte form is accepted through the same Load call and gives the same entry as the text
    // form.
    const Rsm::DevicesConfiguration configuration = Load(bytes);
    ASSERT_EQ(configuration.libraries.size(), 1u);
    EXPECT_EQ(configuration.libraries[0].vendor, u"NEC");
}

// The text the shell prints for a refused configuration, on the console and
// in the log alike.
std::string Printed(const std::string& xml) {
    // Any refusal is formatted exactly as the shell prints it. A document that loads records a
    // failure and yields an empty string, so the find and size checks that follow still run on it.
    try {
        Load(xml);
    } catch (const Common::Error& error) {
        return Common::FormatErrorUtf8(error);
    }
    ADD_FAILURE() << "loaded: " << xml.substr(0, 200);
    return {};
}

// Where the printed text holds a character a terminal may act on: C0 but the
// line ends of the error layout, DEL, or C1 in UTF-8 (C2 80 to C2 9F).
std::size_t FirstControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Tab and carriage return count as control characters here; only the line feed used by the
        // error layout is let through.
        if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
        // In UTF-8 the byte after C2 is 80 to BF, so "at most 9F" catches U+0080 to U+009F; CSI,
        // U+009B, is written as C2 9B and is flagged.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return i;
    }
    return std::string::npos;
}

struct EchoedText {
    const char* what;
    std::string xml;
    std::string shown;  // the message text as printed, the value in it shown
};

// Each case's printed text must contain its shown fragment, hold no control character and stay
// under 4096 bytes.
class ConfigurationEchoTest : public ::testing::TestWithParam<EchoedText> {};

// The messages keep their words; only the texts taken from the file in them
// are cut when huge and have their control characters written as \xHH.
TEST_P(ConfigurationEchoTest, PrintedMessageShowsTheTextCutAndEscaped) {
    SCOPED_TRACE(GetParam().what);
    const std::string printed = Printed(GetParam().xml);
    EXPECT_NE(printed.find(GetParam().shown), std::string::npos) << printed.substr(0, 2000);
    EXPECT_EQ(FirstControlCharacter(printed), std::string::npos) << printed.substr(0, 2000);
    // A 100,000-character value stays far below this bound because the value is cut to 64 units.
    EXPECT_LT(printed.size(), 4096u);
}

// Builds the byte form with a caller-chosen child and attribute name, so names may hold bytes a
// text document could not. Each name is preceded by a single length byte, which fits names of at
// most 255 bytes.
std::string BinaryDevices(const std::string& childName, const std::string& attributeName) {
    // Version 2: <vord_devices version="1"><child attribute="x"/></vord_devices>
    const auto lengthByte = [](const std::string& text) { return std::string(1, static_cast<char>(text.size())); };
    return std::string("BXML\x02\x00", 6) + std::string("\x01\x0Cvord_devices", 14) +
           std::string("\x02\x07version\x02" "1", 11) + std::string("\x00\x00", 2) +
           "\x03" + lengthByte(childName) + childName + "\x04" + lengthByte(attributeName) + attributeName +
           "\x02x" + std::string("\x00\x00\x00", 3) + std::string("\x00\x00", 2);
}

// 1024 units are shown whole. Longer texts are cut to their first 64 UTF-16 units plus "...": 63
// 's', an emoji of two units and 1000 's' make 1065 units, and since the pair would straddle unit
// 64, only the 63 's' remain.
const std::string kLongestShown(1024, 'w');
// A surrogate pair that would stand across the cut is left out whole.
const std::string kSmileAtTheCut = std::string(63, 's') + "\xF0\x9F\x98\x80" + std::string(1000, 's');

// Pattern messages follow the quoted value with ". " and the engine's text. In the over-long case,
// CSI counts as one unit, so 63 'P' follow its escape. The error kind is printed in lower-case
// hex.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigurationEchoTest,
    ::testing::Values(
        EchoedText{"100,000-character value of an unknown attribute",
                   Devices("<library vendor='A' colour='" + std::string(100000, 'r') + "'/>"),
                   "Error 0x15003eb: Invalid XML attribute 'colour' with value '" + std::string(64, 'r') + "...'."},
        EchoedText{"value at the longest shown whole", Devices("<library vendor='A' colour='" + kLongestShown + "'/>"),
                   "with value '" + kLongestShown + "'."},
        EchoedText{"surrogate pair at the cut", Devices("<library vendor='A' colour='" + kSmileAtTheCut + "'/>"),
                   "with value '" + std::string(63, 's') + "...'."},
        EchoedText{"long mode value", Devices("<drive vendor='A'><rewind value='" + std::string(5000, 'a') + "'/></drive>"),
                   "Invalid XML attribute 'value' with value '" + std::string(64, 'a') + "...'."},
        EchoedText{"long text in a library", Devices("<library vendor='A'>" + std::string(5000, 'x') + "</library>"),
                   "The text found in the configuration file is invalid: " + std::string(64, 'x') + "...."},
        // A text document cannot hold ESC or BEL, not even as references; their
        // one-character forms CSI (U+009B) and ST (U+009C) it can.
        EchoedText{"control sequence introducer and terminator in a value",
                   Devices("<library vendor='A' colour='&#x9B;]0;owned&#x9C;'/>"),
                   "Invalid XML attribute 'colour' with value '\\x9B]0;owned\\x9C'."},
        EchoedText{"C1 control sequence introducer and DEL", Devices("<drive vendor='A'><rewind value='&#x9B;2J&#x7F;'/></drive>"),
                   "with value '\\x9B2J\\x7F'."},
        EchoedText{"carriage return and line feed", Devices("<library vendor='A' colour='a&#13;&#10;b&#9;'/>"),
                   "with value 'a\\x0D\\x0Ab\\x09'."},
        EchoedText{"control sequence introducer in element text", Devices("<library vendor='A'>&#x9B;2J</library>"),
                   "The text found in the configuration file is invalid: \\x9B2J."},
        EchoedText{"control sequence introducer in a pattern that does not compile",
                   Devices("<drive product='(&#x9B;'/>"), "Invalid XML attribute 'product' with value '(\\x9B'. "},
        EchoedText{"over-long pattern starting with a control sequence introducer",
                   Devices("<drive product='&#x9B;" + std::string(1100, 'P') + "'/>"),
                   "with value '\\x9B" + std::string(63, 'P') + "...'. " + kTooLong},
        EchoedText{"escape in a binary element name", BinaryDevices("\x1B[2J", "vendor"),
                   "Invalid XML tag '/vord_devices/\\x1B[2J'."},
        EchoedText{"escape in a binary attribute name", BinaryDevices("library", "\x1B[2J"),
                   "Invalid XML attribute '\\x1B[2J' with value 'x'."}),
    [](const ::testing::TestParamInfo<EchoedText>& info) { return "Case" + std::to_string(info.index); });

// An operations file that cannot be opened is named by the path of the file
// layer's error; the printed path shows the name from the configuration
// escaped, and the whole path cut when huge.
TEST(ConfigurationLoaderTest, UnopenedOperationsFileIsPrintedEscapedAndCut) {
    ConfigTest::ScratchFolder scratch;
    // The trailing slash makes this string the exact prefix expected on the printed path line.
    const std::string folder = (scratch.Path() / "appdata" / "Configuration").string() + "/";
    std::filesystem::create_directories(folder);
    const auto printed = [&](const std::string& file) {
        try {
            Load(Devices("<drive vendor='A'><mtx_configuration file='" + file + "'/></drive>"), scratch.AppData());
        } catch (const Common::Error& error) {
            return Common::FormatErrorUtf8(error);
        }
        ADD_FAILURE() << "loaded: " << file.substr(0, 200);
        return std::string();
    };

    // The character references put CSI and ST into the file name, so the printed path must show
    // them as \x9B and \x9C.
    const std::string shortName = printed("&#x9B;2J&#x9C;ops.xml");
    EXPECT_NE(shortName.find("\n| path: " + folder + "\\x9B2J\\x9Cops.xml\n"), std::string::npos) << shortName;
    EXPECT_EQ(FirstControlCharacter(shortName), std::string::npos) << shortName;

    // The first 64 units, the control sequence introducer (two bytes, one
    // unit) escaped should it stand among them.
    std::string start = Common::ToUtf8(Common::FromUtf8(folder + "\xC2\x9B" "2J" + std::string(100000, 'n')).substr(0, 64));
    // Whether CSI falls within the first 64 units depends on the scratch folder's length, so it is
    // escaped only when it is found there.
    if (const std::size_t csi = start.find("\xC2\x9B"); csi != std::string::npos) start.replace(csi, 2, "\\x9B");
    const std::string hugeName = printed("&#x9B;2J" + std::string(100000, 'n'));
    // The whole path, folder included, is cut to 64 units and followed by "...", then the end of
    // the line.
    EXPECT_NE(hugeName.find("\n| path: " + start + "...\n"), std::string::npos) << hugeName.substr(0, 2000);
    EXPECT_EQ(FirstControlCharacter(hugeName), std::string::npos) << hugeName.substr(0, 2000);
    // Neither the 100,000-character name nor the path built from it reaches the printed text in
    // full.
    EXPECT_LT(hugeName.size(), 4096u);
}

}  // namespace
