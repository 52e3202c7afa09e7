/*
 * Checks the message catalog: lookups of texts and the catalog's header and entry layout in this
 * process, then, through a helper program run as a child process, that the program finds its own
 * catalog, that concurrent first lookups all get their text, that a catalog zipped into a ".dat"
 * archive beside the program is used instead, and that each kind of damage aborts the process with
 * the one load-failure line. The child-process tests copy the helper into a temporary directory so
 * the archive can sit beside it.
 */
#include "core/common/message_catalog.h"
#include "core/common/utf16_string.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_paths.h"

using namespace TestSupport;

namespace {

TEST(MessageCatalogTest, LookupLoadsTheCatalogFromTheExecutableAndKeepsErrno) {
    // A sentinel errno shows that the first lookup, which loads the catalog, leaves errno as it
    // found it.
    errno = 1234;
    const char16_t* text = GetMessageText(Msg::FileEndReached);
    EXPECT_EQ(errno, 1234);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(String(text), u"The end of the file has been reached.");
    EXPECT_EQ(String(GetMessageText(Msg::OperationNotSupported)), u"The operation is not supported.");

    const unsigned char* catalog = GetActiveCatalog();
    ASSERT_NE(catalog, nullptr);
    std::uint32_t words[2];
    // memcpy reads the two header words without needing the catalog bytes to be aligned for
    // uint32_t; the first must equal the reported catalog size and the second is the format value
    // 748.
    std::memcpy(words, catalog, sizeof words);
    EXPECT_EQ(words[0], GetActiveCatalogSize());
    EXPECT_EQ(words[1], 748u);
    // 2996 is 8 + 4 × 747, so the returned text lies past the two header words and a table of 747
    // four-byte entries.
    EXPECT_GE(reinterpret_cast<const unsigned char*>(text), catalog + 2996);
    // Entries past the program's own texts share one empty text.
    std::uint32_t lastEntry = 8 + 4 * 746;
    std::uint32_t offset;
    // An entry's offset counts from the entry's own position, so catalog + lastEntry + offset
    // reaches the text of the entry at index 746; two zero bytes there are a lone UTF-16
    // terminator, an empty text.
    std::memcpy(&offset, catalog + lastEntry, 4);
    EXPECT_EQ(catalog[lastEntry + offset], 0);
    EXPECT_EQ(catalog[lastEntry + offset + 1], 0);
}

// Runs the probe program with a catalog of our own beside it as a ".dat" archive.
class CatalogProcessTest : public ::testing::Test {
protected:
    std::string Catalog() {
        // The catalog the build generates, read whole; each test edits or damages its own copy.
        return ReadWholeFile(TestPaths::BinaryDir() + "/generated/archive/quorvex_tape_hcl_static.msg");
    }
    static void PutWord(std::string& bytes, std::size_t at, std::uint32_t value) {
        std::memcpy(bytes.data() + at, &value, 4);
    }
    // Copies the helper in as "probe" so the archive "probe.dat" sits beside it, zips the catalog
    // into that archive (-X leaves out extra file attributes), then runs ./probe from that
    // directory; setup steps use EXPECT so the run still happens and its output shows on failure.
    ProcessResult RunWithCatalog(const std::string& catalog) {
        std::string probe = dir_.File("probe");
        EXPECT_EQ(RunCommand("cp " + ShellQuote(TestPaths::BinaryDir() + "/catalog_probe_helper") + " " +
                             ShellQuote(probe)).exitCode,
                  0);
        WriteWholeFile(dir_.File("quorvex_tape_hcl_static.msg"), catalog);
        EXPECT_EQ(RunCommand("cd " + ShellQuote(dir_.Path()) + " && zip -q -X probe.dat quorvex_tape_hcl_static.msg")
                      .exitCode,
                  0);
        return RunCommand("cd " + ShellQuote(dir_.Path()) + " && ./probe");
    }
    TempDir dir_;
};

TEST_F(CatalogProcessTest, ProgramFindsItsOwnSection) {
    ProcessResult result = RunCommand(ShellQuote(TestPaths::BinaryDir() + "/catalog_probe_helper"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "Error occurred while reading the file.\n");
}

TEST_F(CatalogProcessTest, ThreadsMakingTheFirstLookupTogetherAllGetTheText) {
    for (int round = 0; round < 5; ++round) {
        // With the argument 8 the expected output counts 8 of 8 getting the text; five rounds give
        // a race in the first lookup more chances to show.
        ProcessResult result = RunCommand(ShellQuote(TestPaths::BinaryDir() + "/catalog_probe_helper") + " 8");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "8 of 8: Error occurred while reading the file.\n");
    }
}

TEST_F(CatalogProcessTest, DatFileBesideTheProgramOverridesTheSection) {
    std::string catalog = Catalog();
    std::u16string original = u"Error occurred while reading the file.";
    // The text is searched for as its in-memory UTF-16 bytes, which matches the file only when
    // both use this host's byte order.
    std::size_t at = catalog.find(std::string(reinterpret_cast<const char*>(original.data()), original.size() * 2));
    ASSERT_NE(at, std::string::npos);
    catalog[at] = 'X';  // the first unit's low byte: "Xrror ..."
    ProcessResult result = RunWithCatalog(catalog);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "Xrror occurred while reading the file.\n");
}

TEST_F(CatalogProcessTest, DamagedCatalogsEndTheProcessWithOneLine) {
    struct Damage {
        const char* name;
        void (*apply)(std::string&);
    };
    // Each damage breaks one rule of the format: the format word at offset 4, the size word at
    // offset 0 against the real length, the first entry's offset at 8, the final text's terminator
    // (the last two bytes, with the size word updated to match), and a file cut to 100 bytes, too
    // short for its entry table.
    const Damage damages[] = {
        {"format value 747", [](std::string& c) { PutWord(c, 4, 747); }},
        {"size word too large", [](std::string& c) { PutWord(c, 0, static_cast<std::uint32_t>(c.size() + 2)); }},
        {"entry outside the file", [](std::string& c) { PutWord(c, 8, 0x7FFFFFF0); }},
        {"text without terminator",
         [](std::string& c) {
             c.resize(c.size() - 2);
             PutWord(c, 0, static_cast<std::uint32_t>(c.size()));
         }},
        {"shorter than its entries", [](std::string& c) {
             c.resize(100);
             PutWord(c, 0, 100);
         }},
    };
    for (const Damage& damage : damages) {
        std::string catalog = Catalog();
        damage.apply(catalog);
        ProcessResult result = RunWithCatalog(catalog);
        // Every kind of damage must end in SIGABRT and print the load-failure line.
        EXPECT_EQ(result.signal, SIGABRT) << damage.name << ": " << result.output;
        EXPECT_NE(result.output.find("The message catalog could not be loaded."), std::string::npos) << damage.name;
    }
}

}  // namespace
