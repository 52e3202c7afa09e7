// Finding the configuration entry of one device.
#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "enterprise/rsm/configuration/impl/config.h"

namespace {

// One value checked against one pattern, with whether RegexMatch is expected to report a match.
struct PatternCase {
    const char16_t* pattern;
    const char16_t* value;
    bool matches;
};

// An empty pattern matches every value, even an empty one; any other must cover the whole value,
// so a trailing space or extra words mismatch, and letters compare without regard to case.
TEST(DeviceMatchingTest, PatternsMatchWholeValuesIgnoringCase) {
    const PatternCase cases[] = {
        {u"", u"anything at all", true},
        {u"", u"", true},
        {u"NEC", u"nec", true},
        {u"NEC", u"NEC ", false},
        {u"QUANTUM", u"QUANTUM Scalar", false},
        {u"QUANTUM.*", u"QUANTUM Scalar", true},
        {u"Scalar", u"My Scalar", false},
        {u"^Scalar ((i3-i6)|(i40-i80))", u"Scalar i40-i80", true},
        {u"^Scalar ((i3-i6)|(i40-i80))", u"scalar I3-I6", true},
        {u"^Scalar ((i3-i6)|(i40-i80))", u"Scalar i500", false},
        {u"ULT[0-9]+", u"ULT3580", true},
        {u"ULT[0-9]+", u"", false},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(Common::ToUtf8(c.pattern) + " / " + Common::ToUtf8(c.value));
        EXPECT_EQ(Rsm::RegexMatch(c.value, c.pattern), c.matches);
    }
}

// Nested stars backtrack exponentially unless the engine looks for the
// character the pattern cannot match without first: these answer at once.
TEST(DeviceMatchingTest, NestedRepetitionsBeforeALiteralAnswer) {
    // Eight nested star groups before a literal: a plain backtracking search would try
    // exponentially many splits of the value, yet each case here must finish promptly.
    const String pattern = u"(.*)*(.*)*(.*)*(.*)*(.*)*(.*)*(.*)*(.*)*!";
    EXPECT_FALSE(Rsm::RegexMatch(u"0123456789", pattern));
    EXPECT_FALSE(Rsm::RegexMatch(String(255, u'7'), pattern));
    // With the exclamation mark at the end the same pattern matches, so the prompt false answers
    // above are real answers, not refusals.
    EXPECT_TRUE(Rsm::RegexMatch(String(254, u'7') + u"!", pattern));
}

// A configuration built in code is bounded as a loaded one is.
TEST(DeviceMatchingTest, OversizedPatternIsRefusedAtMatchTime) {
    try {
        // A pattern of 120,000 characters raises the matching error, whose second link gives the
        // engine's length-limit reason, so a configuration built in code meets the same bound as a
        // loaded one.
        Rsm::RegexMatch(u"QUANTUM", String(120000, u'Q'));
        FAIL() << "matched";
    } catch (const Common::Error& error) {
        const auto chain = ConfigTest::Chain(error);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0].kind, Rsm::kPatternMatchError);
        EXPECT_EQ(chain[1].text, "pattern string is longer than the limit set by the application");
    }
}

// Two library entries that match the same vendor in any case, one drive keyed only by serial, and
// a global move timeout of 900 that lets the tests see the global settings copied into a default
// entry.
Rsm::DevicesConfiguration TwoLibrariesAndADrive() {
    Rsm::DevicesConfiguration configuration;
    configuration.mtx.move_media.timeout = 900;  // a global setting that differs from the default
    Rsm::LibraryConfiguration first;
    first.vendor = u"QUANTUM";
    first.product = u"Scalar.*";
    first.eject_before_unmount = true;
    Rsm::LibraryConfiguration second;
    second.vendor = u"quantum";
    second.inject_before_mount = true;
    configuration.libraries = {first, second};
    Rsm::DriveConfiguration drive;
    drive.serial = u"SN-1";
    drive.default_block_size = 65536;
    configuration.drives = {drive};
    return configuration;
}

// Entries are tried in order and the first whose patterns all match is returned; when none
// matches, a default entry comes back carrying the configuration's global mtx settings.
TEST(DeviceMatchingTest, FirstMatchingEntryWinsElseTheDefaultEntry) {
    const Rsm::DevicesConfiguration configuration = TwoLibrariesAndADrive();

    // Both entries match: the earlier one is returned.
    Rsm::LibraryConfiguration library =
        Rsm::GetLibraryConfiguration(configuration, u"", u"Quantum", u"Scalar i6000", u"");
    // The first entry wins here because its product pattern Scalar.* matches; on the next lookup
    // it does not, so the second entry, whose product is empty, is taken.
    EXPECT_TRUE(library.eject_before_unmount);
    EXPECT_FALSE(library.inject_before_mount);

    library = Rsm::GetLibraryConfiguration(configuration, u"", u"QUANTUM", u"PX500", u"");
    EXPECT_FALSE(library.eject_before_unmount);
    EXPECT_TRUE(library.inject_before_mount);

    // A vendor neither entry names gets the default: empty patterns, both flags false.
    library = Rsm::GetLibraryConfiguration(configuration, u"", u"HP", u"MSL", u"");
    EXPECT_FALSE(library.eject_before_unmount);
    EXPECT_FALSE(library.inject_before_mount);
    EXPECT_TRUE(library.vendor.empty() && library.product.empty());
    EXPECT_EQ(library.mtx, configuration.mtx);

    // The serial sn-1 matches SN-1 without regard to case, so the drive entry's block size of
    // 65536 comes back.
    Rsm::DriveConfiguration drive = Rsm::GetDriveConfiguration(configuration, u"sn-1", u"IBM", u"X", u"1");
    EXPECT_EQ(drive.default_block_size, 65536u);

    drive = Rsm::GetDriveConfiguration(configuration, u"SN-2", u"IBM", u"X", u"1");
    // Without a matching drive the default has block size 0 and Auto for both rewinding and
    // skipping filemarks.
    EXPECT_EQ(drive.default_block_size, 0u);
    EXPECT_EQ(drive.mtx, configuration.mtx);
    EXPECT_EQ(drive.rewind, Rsm::OperationMode::Auto);
    EXPECT_EQ(drive.skip_filemarks, Rsm::OperationMode::Auto);
}

// The overload reads the Vendor, Product, Revision and Serial members of any struct and converts
// them from UTF-8 before the same lookup.
TEST(DeviceMatchingTest, DeviceIdentityOverloadConvertsFromUtf8) {
    struct Identity {
        std::string Vendor, Product, Revision, Serial;
    };
    const Rsm::DevicesConfiguration configuration = TwoLibrariesAndADrive();
    EXPECT_TRUE(Rsm::GetLibraryConfiguration(configuration, Identity{"QUANTUM", "Scalar i40", "1", "x"})
                    .eject_before_unmount);
    EXPECT_EQ(Rsm::GetDriveConfiguration(configuration, Identity{"IBM", "X", "1", "SN-1"}).default_block_size,
              65536u);
}

// The entry's serial NO-MATCH already fails against SN, yet the malformed vendor pattern still
// raises, so a broken pattern is reported even when another attribute of the entry mismatches.
TEST(DeviceMatchingTest, PatternThatThrowsNamesValueAndPatternEvenAfterAMismatch) {
    Rsm::DevicesConfiguration configuration;
    Rsm::LibraryConfiguration broken;
    broken.serial = u"NO-MATCH";
    broken.vendor = u"(QUANTUM";
    configuration.libraries = {broken};
    try {
        Rsm::GetLibraryConfiguration(configuration, u"SN", u"QUANTUM", u"P", u"R");
        FAIL() << "matched";
    } catch (const Common::Error& error) {
        const auto chain = ConfigTest::Chain(error);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0].kind, Rsm::kPatternMatchError);
        // The head link quotes the device value and the pattern as written; the second link holds
        // the engine's own reason, checked only for being non-empty.
        EXPECT_EQ(chain[0].text,
                  "Cannot match device name 'QUANTUM' against pattern '(QUANTUM' from the configuration file.");
        EXPECT_EQ(chain[1].kind, Rsm::kPatternMatchError);
        EXPECT_FALSE(chain[1].text.empty());
    }
}

}  // namespace
