/*
 * Implements the element walk that all configuration processors share. Process handles attributes,
 * then text, then children, asking CreateChildProcessor for a processor per child and running each
 * to completion. Lower-level errors are turned into invalid-tag errors that carry the element
 * path, and pattern failures become invalid-attribute errors.
 */
#include "enterprise/rsm/configuration/impl/xml_tag_processor.h"

#include <vector>

#include "core/xml/xml_element.h"
#include "enterprise/rsm/configuration/impl/compiled_patterns.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace Rsm {

std::string GetElementPath(const xml_element& element) {
    std::vector<const xml_element*> chain;
    // Follows Parent links up to the null above the root, then joins the names from the root down;
    // a drive inside a library gives '/vord_devices/library/drive'.
    for (const xml_element* e = &element; e; e = e->Parent) chain.push_back(e);
    std::string path;
    for (auto e = chain.rbegin(); e != chain.rend(); ++e) path += "/" + (*e)->Name;
    return path;
}

void XmlTagProcessor::Process(const xml_element& element) {
    try {
        for (const auto& [name, value] : element.Attributes) ProcessAttribute(name, value);
        for (const String& text : element.Text) ProcessText(text);
        ProcessChildren(element);
    } catch (const Common::Error& error) {
        // Errors whose chain holds kInvalidConfigurationContent pass through unchanged, so their
        // own message reaches the caller.
        if (ChainHoldsKind(error, kInvalidConfigurationContent)) throw;
        Common::Error wrapped = MakeInvalidTagError(COMMON_ERROR_SITE, GetElementPath(element));
        wrapped.SetReason(error);
        throw wrapped;
    }
}

void XmlTagProcessor::ProcessChildren(const xml_element& element) {
    for (const auto& child : element.Children) {
        std::unique_ptr<XmlTagProcessor> processor = CreateChildProcessor(*child);
        // This error is raised inside the parent's Process and is then handled by that catch like
        // any other.
        if (!processor) throw MakeInvalidTagError(COMMON_ERROR_SITE, GetElementPath(*child));
        processor->Process(*child);
    }
}

std::unique_ptr<XmlTagProcessor> XmlTagProcessor::CreateChildProcessor(const xml_element&) {
    return nullptr;
}

void InvalidXmlProcessor::ProcessAttribute(const std::string& name, const String& value) {
    throw MakeInvalidAttributeError(COMMON_ERROR_SITE, name, value);
}

void InvalidXmlProcessor::ProcessText(const String& text) {
    // Empty text and text made only of spaces and tabs pass; any other character raises an
    // invalid-text error.
    if (text.find_first_not_of(u" \t") == String::npos) return;
    throw MakeInvalidTextError(COMMON_ERROR_SITE, text);
}

namespace {

// The engine's message reads as a phrase ("missing closing parenthesis"); after
// the quoted value it is made a sentence of its own, so that the two do not
// run together.
std::string AsSentence(std::string phrase) {
    // Only a lowercase ASCII first letter is raised, by subtracting 32; 'missing x' becomes
    // 'Missing x.', and an empty phrase becomes '.'.
    if (!phrase.empty() && phrase.front() >= 'a' && phrase.front() <= 'z') phrase.front() -= 'a' - 'A';
    if (phrase.empty() || phrase.back() != '.') phrase += '.';
    return phrase;
}

}  // namespace

std::shared_ptr<const CompiledDevicePattern> ValidateRegexPattern(const std::string& name, const String& value,
                                                                  CompiledPatterns& compiled) {
    try {
        return compiled.Get(value);
    } catch (const DevicePatternError& failure) {
        throw MakeInvalidAttributeError(COMMON_ERROR_SITE, name, value, AsSentence(failure.what()));
    }
}

}  // namespace Rsm
