#pragma once
#include <cstdint>

// Names one text of the message catalog by the byte offset of its entry in the
// catalog file (8 + 4 * index), so a lookup is one addition and one read.
enum class MessageId : std::uint32_t {};
