#include "enterprise/rsm/mtx/hcl/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeBase64Test, DecodesPaddedTextAndSkipsWhiteSpace) {
    struct Case {
        const char* encoded;
        std::string decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TW Fu\r\n\tTQ = =", "ManM"},
        {"aGNsOnB3", "hcl:pw"},
        {"+/8=", std::string("\xfb\xff", 2)},
        {"AAE=\n", std::string("\x00\x01", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(Hcl::DecodeBase64(c.encoded), c.decoded) << c.encoded;
}

TEST(DecodeBase64Test, AnyFaultMakesTheWholeResultEmpty) {
    const char* const cases[] = {
        "TWE",        // missing padding
        "TQ=",        // short padding
        "TWFu=",      // padding after a full group
        "T===",       // a group of one character
        "TQ==TWFu",   // text after the padding
        "TWE==",      // too much padding
        "TW-u",       // outside the alphabet
        "TWFu\xc3\xa4",  // byte above 127
        "=",
    };
    for (const char* text : cases) EXPECT_EQ(Hcl::DecodeBase64(text), "") << text;
    EXPECT_EQ(Hcl::DecodeBase64(nullptr), "");
}

}  // namespace
