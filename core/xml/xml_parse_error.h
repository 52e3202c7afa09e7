#pragma once
// The error the callers of ParseXmlDocument raise when a document is not
// well-formed: "Failed to parse the XML." with the place where parsing stopped.
#include <cstdint>

#include "core/common/error.h"

inline constexpr Common::ErrorKind kXmlParseErrorKind = 0x3B0001;

// Kind 0x3B0001 with the number fields "line" and "column" (1-based) and the
// caller's site; the out-of-memory error when the record cannot be allocated.
Common::Error MakeXmlParseError(const Common::ErrorSite& site, std::uint32_t line,
                                std::uint32_t column);
