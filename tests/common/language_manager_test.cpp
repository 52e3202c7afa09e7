/*
 * Tests how a system locale code becomes the list of languages to try, how the code is read from a
 * settings file or from LANG, and how callbacks registered with the language manager are run and
 * ordered.
 */
#include "core/common/language_manager.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Languages = std::vector<std::string>;

struct LanguageCase {
    const char* system;
    Languages expected;
};

TEST(LanguageManagerTest, SystemCodeGivesTheLanguageList) {
    // Hong Kong, Macau and Hant codes all map to zh_TW then zh, en_UK maps to en_GB, and a code
    // that is too short or empty gives en. An unrecognised two-byte start such as "\"d" is kept as
    // it stands.
    const LanguageCase cases[] = {
        {"de_DE.UTF-8", {"de"}},        {"zh_HK.UTF-8", {"zh_TW", "zh"}}, {"zh_Hant_TW", {"zh_TW", "zh"}},
        {"zh_MO", {"zh_TW", "zh"}},     {"es_ES.UTF-8", {"es", "es_ES"}}, {"en_US.UTF-8", {"en"}},
        {"en_UK", {"en_GB"}},           {"pt_BR.UTF-8", {"pt_BR", "pt"}}, {"pt_PT", {"pt"}},
        {"x", {"en"}},                  {"", {"en"}},                     {"\"d", {"\"d"}},
    };
    for (const LanguageCase& c : cases) EXPECT_EQ(BuildLanguageList(c.system), c.expected) << c.system;
}

class SystemLanguageFileTest : public ::testing::Test {
protected:
    void Write(const std::string& content) {
        FILE* file = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_ = ::testing::TempDir() + "i18n_" + std::to_string(::getpid());
};

TEST_F(SystemLanguageFileTest, FileTakesPrecedenceOverLang) {
    Write("LANG=fr_FR.UTF-8");
    EXPECT_EQ(ReadSystemLanguageCode(path_.c_str(), "de_DE.UTF-8"), "fr_FR.UTF-8");
}

// The file's value after "LANG=" is taken raw, quotes and line feed included; the list built from
// it then holds only "\"d", as in the table above.
TEST_F(SystemLanguageFileTest, BytesAreTakenAsTheyStand) {
    Write("LANG=\"de_DE\"\n");
    std::string code = ReadSystemLanguageCode(path_.c_str(), nullptr);
    EXPECT_EQ(code, "\"de_DE\"\n");
    EXPECT_EQ(BuildLanguageList(code), Languages{"\"d"});
}

TEST_F(SystemLanguageFileTest, ShortOrMissingFileFallsBackToLang) {
    Write("LANG=x");
    // A file value as short as "x" is not used, and LANG is taken instead.
    EXPECT_EQ(ReadSystemLanguageCode(path_.c_str(), "de_DE.UTF-8"), "de_DE.UTF-8");
    EXPECT_EQ(ReadSystemLanguageCode("/nonexistent/i18n", "de_DE.UTF-8"), "de_DE.UTF-8");
    EXPECT_EQ(ReadSystemLanguageCode("/nonexistent/i18n", nullptr), "");
    // LANG is cut to 31 bytes, so a 40-byte value yields 31.
    EXPECT_EQ(ReadSystemLanguageCode("/nonexistent/i18n", std::string(40, 'a').c_str()), std::string(31, 'a'));
}

// Records the order in which the callbacks run.
std::vector<std::string> g_calls;
void Outer();
void Inner() { g_calls.push_back("inner"); }
// Registers a second callback from inside a callback.
void Outer() {
    g_calls.push_back("outer");
    RegisterLanguageCallback(Inner);
}

TEST(LanguageCallbackTest, RegisteredOnceAndNestedOnesGoInFront) {
    g_calls.clear();
    // Registering runs the callback at once, and Outer's nested registration runs Inner right
    // after it; the second registration of Outer adds nothing, so each name appears once.
    RegisterLanguageCallback(Outer);
    RegisterLanguageCallback(Outer);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"outer", "inner"}));

    LanguageManager& manager = GetLanguageManager();
    std::vector<LanguageManager::Callback> order;
    for (auto callback : manager.callbacks)
        if (callback == Outer || callback == Inner) order.push_back(callback);
    // A callback registered from inside another goes in front of it in the manager's list.
    EXPECT_EQ(order, (std::vector<LanguageManager::Callback>{Inner, Outer}));

    UnregisterLanguageCallback(Outer);
    UnregisterLanguageCallback(Inner);
    for (auto callback : manager.callbacks) EXPECT_TRUE(callback != Outer && callback != Inner);
    // Unregistering the callbacks leaves the language list untouched.
    EXPECT_FALSE(manager.languages.empty());
}

}  // namespace
