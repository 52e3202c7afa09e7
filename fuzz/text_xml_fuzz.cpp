// The text XML reader: the same tree, outcome and stop position whether the
// document arrives whole or a few bytes at a time, and a well-formed tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/xml_tree.h"
#include "xml/xml_test_input.h"

namespace {

// A text document holds only XML 1.0 characters, whether written out or as
// references: tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD
// and the supplementary planes as surrogate pairs.
bool HoldsOnlyDocumentCharacters(const String& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        const bool allowed = unit == u'\t' || unit == u'\n' || unit == u'\r' || (unit >= 0x20 && unit <= 0xD7FF) ||
                             (unit >= 0xE000 && unit <= 0xFFFD);
        if (!allowed) return false;
    }
    return true;
}

void CheckCharacters(const xml_element& element) {
    for (const String& text : element.Text) FUZZ_CHECK(HoldsOnlyDocumentCharacters(text));
    for (const auto& [name, value] : element.Attributes) FUZZ_CHECK(HoldsOnlyDocumentCharacters(value));
    for (const auto& child : element.Children) CheckCharacters(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    // A binary document is the binary harness's input.
    if (document.starts_with("BXML")) return 0;
    const XmlTest::Parsed whole = XmlTest::Parse(document);
    if (whole.root) {
        FuzzXml::CheckShape(*whole.root);
        CheckCharacters(*whole.root);
    }
    for (std::uint32_t chunk : {1u, 5u}) {
        const XmlTest::Parsed pieces = XmlTest::Parse(document, chunk);
        FUZZ_CHECK(pieces.ok == whole.ok);
        FUZZ_CHECK(pieces.line == whole.line && pieces.column == whole.column);
        if (whole.ok) FUZZ_CHECK(FuzzXml::SameTree(whole.root.get(), pieces.root.get()));
    }
    return 0;
}
