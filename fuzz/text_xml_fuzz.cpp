// The text XML reader: the same tree, outcome and stop position whether the
// document arrives whole or a few bytes at a time, and a well-formed tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/xml_tree.h"
#include "xml/xml_test_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    // A binary document is the binary harness's input.
    if (document.starts_with("BXML")) return 0;
    const XmlTest::Parsed whole = XmlTest::Parse(document);
    if (whole.root) FuzzXml::CheckShape(*whole.root);
    for (std::uint32_t chunk : {1u, 5u}) {
        const XmlTest::Parsed pieces = XmlTest::Parse(document, chunk);
        FUZZ_CHECK(pieces.ok == whole.ok);
        FUZZ_CHECK(pieces.line == whole.line && pieces.column == whole.column);
        if (whole.ok) FUZZ_CHECK(FuzzXml::SameTree(whole.root.get(), pieces.root.get()));
    }
    return 0;
}
