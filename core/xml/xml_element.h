#pragma once
// The element tree that both XML readers (text and binary) build.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/utf16_string.h"

struct xml_element {
    // Exactly as written in the document (names are ASCII).
    std::string Name;
    // Iterated in ascending byte order of the names; each name at most once.
    std::map<std::string, String> Attributes;
    // Owned, in document order.
    std::vector<std::unique_ptr<xml_element>> Children;
    // Always one entry more than Children: Text[i] is the character data before
    // Children[i], the last entry the data after the last child.
    std::vector<String> Text{String()};
    xml_element* Parent = nullptr;
};

// Releases the element's children, texts, attributes and name; the element
// itself stays with its owner.
void DeleteXmlElement(xml_element& element);

// The attribute's value, or `fallback` when the element has no such attribute.
String GetXmlAttribute(const xml_element& element, const std::string& name,
                       const String& fallback);

// Puts `child` before the text entry `textPosition` (1 .. Text.size()) and gives
// it an empty text entry of its own; Text.size() appends.
void InsertChildElement(xml_element& parent, std::size_t textPosition,
                        std::unique_ptr<xml_element> child);

// Nesting deeper than this is refused by both readers: each level costs a
// stack frame, and no document of this program comes near it.
inline constexpr std::size_t kMaxXmlDepth = 256;
