#pragma once
// Reading an XML document (text XML in UTF-8, or the program's binary XML) into
// an element tree.
#include <cstdint>
#include <memory>

#include "core/xml/xml_element.h"
#include "core/xml/xml_parse_error.h"

class i_file;

// Parses `file` into a tree at `root`; a tree already there is deleted first.
// `line` and `column` (both from 1) receive where parsing stopped, on success as
// well; a binary document always reports 1 and 1. On failure a partial tree may
// remain at `root`. Raises nothing: callers turn a failure into
// MakeXmlParseError(COMMON_ERROR_SITE, line, column).
bool ParseXmlDocument(std::unique_ptr<xml_element>& root, i_file& file, std::uint32_t& line,
                      std::uint32_t& column);
