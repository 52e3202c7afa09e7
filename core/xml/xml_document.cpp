#include "core/xml/xml_document.h"

#include <algorithm>

#include "core/include/file/file.h"
#include "core/xml/binary_reader.h"
#include "core/xml/simple_reader.h"
#include "core/xml/xml_tokenizer.h"

namespace {

bool IsWhitespaceOnly(const String& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
    });
}

// Reads one element from the token after its start tag's name through the token
// after its end tag. `preserve` is the "xml:space" state inherited from the parent.
bool ParseElement(XmlTokenizer& tokenizer, xml_element& element, bool preserve, std::size_t depth) {
    for (;;) {
        const XmlTokenKind kind = tokenizer.Kind();
        if (kind == XmlTokenKind::EmptyElementEnd) {
            tokenizer.Next();
            return true;
        }
        if (kind == XmlTokenKind::StartTagEnd) break;
        if (kind != XmlTokenKind::AttributeName) return false;
        std::string name = tokenizer.Name();
        if (element.Attributes.count(name) != 0) return false;
        if (tokenizer.Next() != XmlTokenKind::AttributeValueStart) return false;
        String value;
        while (tokenizer.Next() == XmlTokenKind::Text) value += tokenizer.Text();
        if (name == "xml:space" && value == u"preserve") {
            preserve = true;
            tokenizer.SetPreserve(true);
        }
        element.Attributes.emplace(std::move(name), std::move(value));
    }

    tokenizer.Next();
    for (;;) {
        const XmlTokenKind kind = tokenizer.Kind();
        if (kind == XmlTokenKind::Text) {
            element.Text.back() += tokenizer.Text();
            tokenizer.Next();
        } else if (kind == XmlTokenKind::StartTag) {
            if (depth >= kMaxXmlDepth) return false;
            auto child = std::make_unique<xml_element>();
            child->Name = tokenizer.Name();
            child->Parent = &element;
            xml_element& added = *child;
            element.Children.push_back(std::move(child));
            element.Text.emplace_back();
            tokenizer.Next();
            if (!ParseElement(tokenizer, added, preserve, depth + 1)) return false;
            // Set back only now, after the token behind the child's end tag: a
            // whitespace run right after a preserving child stays as it is.
            tokenizer.SetPreserve(preserve);
        } else if (kind == XmlTokenKind::EndTag) {
            break;
        } else {
            return false;
        }
    }

    if (tokenizer.Name() != element.Name) return false;
    if (tokenizer.Next() != XmlTokenKind::StartTagEnd) return false;
    tokenizer.Next();
    return true;
}

bool ParseTextDocument(std::unique_ptr<xml_element>& root, XmlTokenizer& tokenizer, i_file& file) {
    root = std::make_unique<xml_element>();
    root->Name = tokenizer.Name();
    tokenizer.Next();
    if (!ParseElement(tokenizer, *root, false, 1)) return false;
    if (tokenizer.Preserve()) {
        // A preserving root hands the line end behind its end tag over as text;
        // it is layout, not a second piece of content after the root.
        tokenizer.SetPreserve(false);
        if (tokenizer.Kind() == XmlTokenKind::Text && IsWhitespaceOnly(tokenizer.Text()))
            tokenizer.Next();
    }
    return tokenizer.Kind() == XmlTokenKind::EndOfInput && !file.HasFailed();
}

}  // namespace

bool ParseXmlDocument(std::unique_ptr<xml_element>& root, i_file& file, std::uint32_t& line,
                      std::uint32_t& column) {
    root.reset();
    XmlTokenizer tokenizer(file);
    bool parsed = false;
    switch (tokenizer.Next()) {
        case XmlTokenKind::StartTag:
            parsed = ParseTextDocument(root, tokenizer, file);
            break;
        case XmlTokenKind::BinarySignature: {
            binary_reader builder(root);
            parsed = ReadBinaryXml(builder, file);
            line = 1;
            column = 1;
            return parsed;
        }
        default:
            break;
    }
    line = tokenizer.Line();
    column = tokenizer.Column() + 1;
    return parsed;
}
