#pragma once
// Builds the element tree of a binary XML document from the decoder's events,
// in the same shape as the text parser builds it.
#include <memory>
#include <vector>

#include "core/xml/xml_element.h"
#include "core/xml/xml_reader_interface.h"

class binary_reader final : public xml_reader_interface {
public:
    explicit binary_reader(std::unique_ptr<xml_element>& root) : root(root) {}

    void StartDocument() override;
    void EndDocument() override;
    void StartElement(const std::string& name) override;
    void EndElement() override;
    // The first value of a repeated name stays.
    void AddAttribute(const std::string& name, const String& value) override;
    // Replaces the open element's last text entry.
    void AddText(const String& text) override;

private:
    std::unique_ptr<xml_element>& root;
    std::vector<xml_element*> tagStack;  // open elements, innermost last
};
