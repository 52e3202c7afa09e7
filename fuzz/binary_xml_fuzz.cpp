// The binary XML reader, given the bytes after the "BXML" signature: a
// well-formed tree; a document that reads whole is not changed by bytes after
// it; and its tree, written again as a version 2 document, reads back the same
// (so both versions' decoders agree on what they deliver).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/xml_tree.h"
#include "xml/xml_test_input.h"

namespace {

// Writes a tree in version 2: names by id, defined at first use; attribute
// values and text items with a length field of twice their byte count.
class Version2Writer {
public:
    std::string Document(const xml_element& root) {
        bytes_ = std::string("BXML\x02\x00", 6);
        Element(root);
        return bytes_;
    }

private:
    void VarUInt(std::uint32_t value) {
        do {
            const std::uint8_t low = value & 0x7F;
            value >>= 7;
            bytes_.push_back(static_cast<char>(value ? low | 0x80 : low));
        } while (value);
    }
    void Text(const std::string& text) {
        VarUInt(static_cast<std::uint32_t>(2 * text.size()));
        bytes_ += text;
    }
    void Name(const std::string& name) {
        const auto [entry, added] = ids_.emplace(name, static_cast<std::uint32_t>(ids_.size() + 1));
        VarUInt(entry->second);
        if (!added) return;
        VarUInt(static_cast<std::uint32_t>(name.size()));
        bytes_ += name;
    }
    void Element(const xml_element& element) {
        Name(element.Name);
        for (const auto& [name, value] : element.Attributes) {
            Name(name);
            Text(Common::ToUtf8(value));
        }
        VarUInt(0);
        Text(Common::ToUtf8(element.Text[0]));
        for (std::size_t i = 0; i < element.Children.size(); ++i) {
            Element(*element.Children[i]);
            Text(Common::ToUtf8(element.Text[i + 1]));
        }
        VarUInt(0);
    }

    std::string bytes_;
    std::map<std::string, std::uint32_t> ids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document = "BXML" + std::string(reinterpret_cast<const char*>(data), size);
    const XmlTest::Parsed parsed = XmlTest::Parse(document);
    if (parsed.root) FuzzXml::CheckShape(*parsed.root);
    if (!parsed.ok) return 0;
    FUZZ_CHECK(parsed.root && parsed.line == 1 && parsed.column == 1);
    const XmlTest::Parsed extended = XmlTest::Parse(document + std::string("\x01\x80garbage", 9));
    FUZZ_CHECK(extended.ok && FuzzXml::SameTree(parsed.root.get(), extended.root.get()));
    const XmlTest::Parsed rewritten = XmlTest::Parse(Version2Writer().Document(*parsed.root));
    FUZZ_CHECK(rewritten.ok && FuzzXml::SameTree(parsed.root.get(), rewritten.root.get()));
    return 0;
}
