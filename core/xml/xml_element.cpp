#include "core/xml/xml_element.h"

#include "core/common/safe_assert.h"

void DeleteXmlElement(xml_element& element) {
    element.Children.clear();
    element.Text.clear();
    element.Attributes.clear();
    element.Name.clear();
}

String GetXmlAttribute(const xml_element& element, const std::string& name,
                       const String& fallback) {
    auto found = element.Attributes.find(name);
    return found == element.Attributes.end() ? fallback : found->second;
}

void InsertChildElement(xml_element& parent, std::size_t textPosition,
                        std::unique_ptr<xml_element> child) {
    // The text list must stay one longer than the child list, whatever the caller
    // passes, or every later reader of the tree indexes past its end.
    if (parent.Text.size() != parent.Children.size() + 1) {
        SAFE_ASSERT(parent.Text.size() == parent.Children.size() + 1);
        parent.Text.resize(parent.Children.size() + 1);
    }
    if (textPosition < 1 || textPosition > parent.Text.size()) {
        SAFE_ASSERT(textPosition >= 1 && textPosition <= parent.Text.size());
        textPosition = parent.Text.size();
    }
    child->Parent = &parent;
    parent.Children.insert(parent.Children.begin() + static_cast<std::ptrdiff_t>(textPosition - 1),
                           std::move(child));
    parent.Text.insert(parent.Text.begin() + static_cast<std::ptrdiff_t>(textPosition), String());
}
