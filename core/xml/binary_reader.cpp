/*
 * Turns decoder events into an xml_element tree. The first StartElement fills the caller's root
 * pointer, and each later one appends a child to the innermost open element. tagStack holds raw
 * pointers to the open elements, which the tree owns. Check reports a broken event order and
 * returns the condition, so callers can skip the step.
 */
#include "core/xml/binary_reader.h"

#include "core/common/safe_assert.h"

namespace {

bool Check(bool condition, const char* expression, int line) {
    if (!condition) SafeAssertFailed(expression, "core/xml/binary", line);
    return condition;
}

}  // namespace

void binary_reader::StartDocument() { tagStack.clear(); }

void binary_reader::EndDocument() { Check(tagStack.empty(), "!tagStack.size()", __LINE__); }

void binary_reader::StartElement(const std::string& name) {
    auto element = std::make_unique<xml_element>();
    element->Name = name;
    xml_element* opened = element.get();
    if (tagStack.empty()) {
        root = std::move(element);
    } else {
        xml_element& parent = *tagStack.back();
        // Passing Text.size() appends the child and gives it a fresh empty text entry, which the
        // next AddText for this parent then replaces.
        InsertChildElement(parent, parent.Text.size(), std::move(element));
    }
    tagStack.push_back(opened);
}

void binary_reader::EndElement() {
    if (Check(!tagStack.empty(), "tagStack.size()", __LINE__)) tagStack.pop_back();
}

void binary_reader::AddAttribute(const std::string& name, const String& value) {
    if (!Check(!tagStack.empty(), "tagStack.size()", __LINE__)) return;
    tagStack.back()->Attributes.emplace(name, value);
}

void binary_reader::AddText(const String& text) {
    if (!Check(!tagStack.empty(), "tagStack.size()", __LINE__)) return;
    if (!Check(!tagStack.back()->Text.empty(), "tagStack.back()->Text.size()", __LINE__)) return;
    tagStack.back()->Text.back() = text;
}
