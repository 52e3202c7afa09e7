#pragma once
// The events a binary XML decoder reports while it reads a document.
#include <string>

#include "core/common/utf16_string.h"

class xml_reader_interface {
public:
    virtual ~xml_reader_interface() = default;
    virtual void StartDocument() {}
    virtual void EndDocument() {}
    virtual void StartElement(const std::string& name) { (void)name; }
    virtual void EndElement() {}
    virtual void AddAttribute(const std::string& name, const String& value) {
        (void)name;
        (void)value;
    }
    virtual void AddText(const String& text) { (void)text; }
    // Raw data items of version 2 documents.
    virtual void AddData(const std::string& data) { (void)data; }
};
