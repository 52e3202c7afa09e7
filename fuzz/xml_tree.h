#pragma once
// Checks shared by the XML harnesses: the shape every tree must have, and
// equality of two trees.
#include <cstddef>

#include "core/xml/xml_element.h"
#include "fuzz/fuzz_check.h"

namespace FuzzXml {

// One text entry more than children, children pointing back at their parent,
// and no deeper nesting than the readers accept.
inline void CheckShape(const xml_element& element, std::size_t depth = 1) {
    FUZZ_CHECK(depth <= kMaxXmlDepth);
    FUZZ_CHECK(element.Text.size() == element.Children.size() + 1);
    for (const auto& child : element.Children) {
        FUZZ_CHECK(child && child->Parent == &element);
        CheckShape(*child, depth + 1);
    }
}

inline bool SameTree(const xml_element* first, const xml_element* second) {
    if (!first || !second) return first == second;
    if (first->Name != second->Name || first->Attributes != second->Attributes || first->Text != second->Text ||
        first->Children.size() != second->Children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < first->Children.size(); ++i)
        if (!SameTree(first->Children[i].get(), second->Children[i].get())) return false;
    return true;
}

}  // namespace FuzzXml
