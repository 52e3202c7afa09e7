/*
 * Tests how the program works out its own location. NormalizePath joins a path onto a base in
 * place and resolves "." and ".." components, checked against a table of cases. The other tests
 * run module_path_helper as a child, started through a symlink by a relative name, by a bare name
 * found on PATH, or by a name holding a byte that is not UTF-8, and compare its two printed lines
 * with paths resolved here by realpath.
 */
#include "core/common/module_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/test_paths.h"

using namespace TestSupport;

namespace {

struct NormalizeCase {
    const char* base;
    const char* path;
    const char* expected;
};

class NormalizePathTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePathTest, JoinsAndResolvesDots) {
    const NormalizeCase& c = GetParam();
    std::string base = c.base;
    // NormalizePath rewrites base in place, so the local copy is what gets compared.
    NormalizePath(base, c.path);
    EXPECT_EQ(base, c.expected) << "base '" << c.base << "' path '" << c.path << "'";
}

// An absolute path replaces the base, ".." stops at "/" however many there are, empty or doubled
// separators add nothing, and names that only begin with dots, such as "..x", are ordinary
// components.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizePathTest,
    testing::Values(NormalizeCase{"/a/b", "../c/./d", "/a/c/d"}, NormalizeCase{"/", "..", "/"},
                    NormalizeCase{"/x", "/y", "/y"}, NormalizeCase{"/a", "b//c/", "/a/b/c"},
                    NormalizeCase{"/a/b", "../../../..", "/"}, NormalizeCase{"/a", "", "/a"},
                    NormalizeCase{"", "/", "/"}, NormalizeCase{"/opt/tool", "./prog", "/opt/tool/prog"},
                    NormalizeCase{"/a", "..x/.y", "/a/..x/.y"},
                    // Relative bases keep their separators and lose components to "..".
                    NormalizeCase{"a", "b", "a/b"}, NormalizeCase{"ab", "../c", "c"}));

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // Resolves symlinks and dot components; on failure the result is an empty string.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string HelperPath() { return TestPaths::BinaryDir() + "/module_path_helper"; }

// The helper's two output lines: the byte path and the UTF-16 units in hex.
struct HelperReport {
    std::string path;
    std::string units;
};

HelperReport RunHelper(const std::string& argv0, const std::string& workDir) {
    TestSupport::ProcessResult result = TestSupport::RunProcess({argv0}, workDir);
    EXPECT_EQ(result.exitCode, 0) << argv0;
    HelperReport report;
    // The first line is the byte path; everything after the newline, its own trailing newline
    // included, is the units line, which is why HexUnits appends one too. Output without a newline
    // leaves units empty.
    const std::size_t newline = result.output.find('\n');
    report.path = result.output.substr(0, newline);
    if (newline != std::string::npos)
        report.units = result.output.substr(newline + 1);
    return report;
}

std::string HexUnits(const std::u16string& text) {
    std::string hex;
    char unit[8];
    for (char16_t c : text) {
        // The same "%04X " form the helper prints, trailing space after the last unit included.
        std::snprintf(unit, sizeof(unit), "%04X ", static_cast<unsigned>(c));
        hex += unit;
    }
    return hex + "\n";
}

TEST(ModulePath, TestProgramFindsItself) {
    const std::string path = GetModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    // Both sides go through realpath so a path reached through symlinks still matches
    // /proc/self/exe.
    EXPECT_EQ(RealPath(path), RealPath("/proc/self/exe"));
}

TEST(ModulePath, RelativeStartIsJoinedToWorkingDirectory) {
    TempDir dir;
    ASSERT_EQ(symlink(HelperPath().c_str(), dir.File("prog").c_str()), 0);
    const HelperReport report = RunHelper("./prog", dir.Path());
    // The directory is compared in resolved form but the name stays "prog": the reported path
    // names the link the program was started by, not the helper it points to.
    EXPECT_EQ(report.path, RealPath(dir.Path()) + "/prog");
}

TEST(ModulePath, BareNameFromSearchPathIsFound) {
    TempDir dir;
    ASSERT_EQ(symlink(HelperPath().c_str(), dir.File("bare_prog").c_str()), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    // The temporary directory goes first on PATH so "bare_prog" is found there; the old value is
    // restored right after the run, before any assertion can end the test.
    setenv("PATH", (dir.Path() + ":" + savedPath).c_str(), 1);
    const HelperReport report = RunHelper("bare_prog", "/");
    setenv("PATH", savedPath.c_str(), 1);
    // Depending on the loader the name is the bare argv[0], answered from
    // /proc/self/exe, or the full name the search found; either way it is
    // absolute and names the program.
    ASSERT_FALSE(report.path.empty());
    EXPECT_EQ(report.path[0], '/');
    EXPECT_EQ(RealPath(report.path), RealPath(HelperPath()));
}

TEST(ModulePath, HighBytesBecomePrivateUseUnits) {
    TempDir dir;
    // The byte 0xE9 alone is not well-formed UTF-8, so this name cannot be decoded as text.
    const std::string name = "h\xE9lper";
    ASSERT_EQ(symlink(HelperPath().c_str(), dir.File(name).c_str()), 0);
    const HelperReport report = RunHelper("./" + name, dir.Path());
    const std::string expected = RealPath(dir.Path()) + "/" + name;
    EXPECT_EQ(report.path, expected);
    std::u16string units;
    for (unsigned char byte : expected)
        units.push_back(static_cast<char16_t>(byte));
    // Index size − 5 is the 0xE9 byte, followed only by "lper"; the expected form maps that byte
    // to 0xF800 + 0xE9 = 0xF8E9 and keeps every other byte as a unit of its own, which requires
    // the temporary directory's path to be ASCII.
    units[units.size() - 5] = u'\xF8E9';
    EXPECT_EQ(report.units, HexUnits(units));
}

}  // namespace
