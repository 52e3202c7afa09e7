#pragma once
// Reading a configuration element tree with one small processor per element:
// each knows the attributes, text and children its element may carry.
#include <memory>
#include <string>

#include "core/common/utf16_string.h"

struct xml_element;

namespace Rsm {

// "/vord_devices/library/mtx_configuration": the names from the root down.
std::string GetElementPath(const xml_element& element);

class XmlTagProcessor {
public:
    virtual ~XmlTagProcessor() = default;

    // Attributes in ascending name order, then the text pieces, then each child
    // through its own processor. A Common::Error of another kind than
    // 0x15003EB becomes "Invalid XML tag '{0}'." naming this element, with the
    // error as its reason; so the head names the innermost failing element.
    virtual void Process(const xml_element& element);
    // The processor of a child element, or null when the child is not accepted.
    virtual std::unique_ptr<XmlTagProcessor> CreateChildProcessor(const xml_element& child);
    virtual void ProcessAttribute(const std::string& name, const String& value) = 0;
    virtual void ProcessText(const String& text) = 0;

protected:
    void ProcessChildren(const xml_element& element);
};

// Accepts nothing but text of blanks and tabs; concrete processors open up
// what their element may carry.
class InvalidXmlProcessor : public XmlTagProcessor {
public:
    void ProcessAttribute(const std::string& name, const String& value) override;
    void ProcessText(const String& text) override;
};

class CompiledDevicePattern;
class CompiledPatterns;

// The pattern compiled, or the load's compiled form of the same text; raises
// "Invalid XML attribute '{0}' with value '{1}'." followed by the
// regular-expression library's message when `value` is not a valid pattern,
// or by the bound when the load's compiled patterns pass it.
std::shared_ptr<const CompiledDevicePattern> ValidateRegexPattern(const std::string& name, const String& value,
                                                                  CompiledPatterns& compiled);

}  // namespace Rsm
