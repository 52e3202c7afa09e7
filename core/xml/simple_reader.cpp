/*
 * Decodes binary XML of versions 1 and 2 by recursive descent into handler events. ReadDocument
 * places one ReadElement call between StartDocument and EndDocument, and each version's
 * ReadElement recurses for child elements. Every read goes through ReadByte, ReadVarUInt or
 * ReadBytes, which yield 0 or empty once Stopped() holds. A short file or malformed data therefore
 * lets the recursion unwind without further checks. The names map is shared by all elements of one
 * decoder, so an id defined once is resolved by every later reference.
 */
#include "core/xml/simple_reader.h"

#include <algorithm>

#include "core/common/safe_assert.h"
#include "core/include/file/file.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_reader_interface.h"

namespace {

// Upper bound of one allocation step in ReadBytes.
constexpr std::uint32_t kReadChunkSize = 65536;
constexpr unsigned kVarUIntMaxBytes = 5;

// Damaged but readable data is reported and decoding goes on.
void ReportDamage(const char* expression, int line) {
    SafeAssertFailed(expression, "core/xml/simple_reader", line);
}

}  // namespace

// EndDocument is sent even after a failure, so the handler always sees a balanced start and end of
// document.
bool xml_reader_core::ReadDocument() {
    handler.StartDocument();
    const bool read = ReadElement();
    handler.EndDocument();
    return read && !Stopped();
}

bool xml_reader_core::Stopped() const { return malformed || file.HasFailed(); }

std::uint8_t xml_reader_core::ReadByte() {
    std::uint8_t value = 0;
    if (Stopped()) return 0;
    Read(file, &value, 1);
    return file.HasFailed() ? 0 : value;
}

// Unsigned LEB128: the bytes 0xAC 0x02 give 0x2C | (0x02 << 7) = 300. A fifth byte lands at shift
// 28.
std::uint32_t xml_reader_core::ReadVarUInt() {
    std::uint32_t value = 0;
    for (unsigned index = 0;; ++index) {
        if (Stopped()) return 0;
        const std::uint8_t byte = ReadByte();
        if (Stopped()) return 0;
        // The fifth byte may carry only the top four bits of a 32-bit value and
        // must end the number.
        if (index == kVarUIntMaxBytes - 1 && byte > 0x0F) {
            malformed = true;
            return 0;
        }
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0) return value;
    }
}

std::string xml_reader_core::ReadBytes(std::uint32_t count) {
    std::string bytes;
    while (bytes.size() < count && !Stopped()) {
        const std::size_t done = bytes.size();
        const std::uint32_t chunk =
            std::min<std::uint32_t>(kReadChunkSize, count - static_cast<std::uint32_t>(done));
        // The string grows only by the chunk about to be read, so memory follows the data actually
        // delivered.
        bytes.resize(done + chunk);
        Read(file, bytes.data() + done, chunk);
    }
    // Any failure discards the partial bytes, so callers get all `count` bytes or none.
    if (Stopped()) bytes.clear();
    return bytes;
}

String xml_reader_core::ReadUtf8(std::uint32_t count) {
    const std::string bytes = ReadBytes(count);
    String text;
    // Malformed sequences become U+FFFD; the document is still accepted.
    Common::Utf8ToUtf16(text, bytes.data(), bytes.size());
    return text;
}

// The first reference to id 5 reads 5, then a length, then that many name bytes. Each later
// reference is the 5 alone. Without `endMarkerAllowed`, id 0 is looked up like any other id.
bool xml_reader_core::ReadNameRef(bool endMarkerAllowed, std::string& name) {
    name.clear();
    const std::uint32_t id = ReadVarUInt();
    if (id == 0 && endMarkerAllowed) return false;
    auto known = names.find(id);
    if (known != names.end()) {
        name = known->second;
        return true;
    }
    name = ReadBytes(ReadVarUInt());
    // A read that failed defines nothing: the id stays free, and the decoder is
    // stopped anyway.
    if (!Stopped()) names.emplace(id, name);
    return true;
}

bool xml_reader_core::EnterElement() {
    // Reaching the limit marks the data malformed, which stops the whole decoder and not just this
    // branch.
    if (depth >= kMaxXmlDepth) {
        malformed = true;
        return false;
    }
    ++depth;
    return true;
}

bool xml_reader_binary_old::ReadElement() {
    if (Stopped() || !EnterElement()) return false;
    std::string name;
    ReadNameRef(false, name);
    // Element layout: name reference, attribute count byte (so at most 255), each attribute as
    // name reference plus byte length and UTF-8, then the text count. A text count of 3 reads
    // text, child, text, child, text.
    handler.StartElement(name);

    const std::uint8_t attributeCount = ReadByte();
    for (unsigned index = 0; index < attributeCount && !Stopped(); ++index) {
        std::string attributeName;
        ReadNameRef(false, attributeName);
        // Version 1 gives the byte count directly; version 2 stores it shifted left by one.
        const String value = ReadUtf8(ReadVarUInt());
        handler.AddAttribute(attributeName, value);
    }

    std::uint32_t textCount = ReadVarUInt();
    if (textCount == 0) {
        // A truncated file reads as 0 too; only real data is worth a report.
        if (!Stopped()) ReportDamage("textCount", __LINE__);
        // Treated as 1, so the element still reads its single text entry and the handler's text
        // list keeps its shape.
        textCount = 1;
    }
    handler.AddText(ReadUtf8(ReadVarUInt()));
    for (std::uint32_t index = 1; index < textCount && !Stopped(); ++index) {
        // The child's result is not needed: a failure inside it stops the decoder, and the loop
        // condition sees that.
        ReadElement();
        handler.AddText(ReadUtf8(ReadVarUInt()));
    }

    handler.EndElement();
    LeaveElement();
    return true;
}

bool xml_reader_binary_new::ReadElement() {
    if (Stopped()) return false;
    std::string name;
    // The name comes before the depth check, so the end marker that closes a parent's content
    // costs no depth level.
    if (!ReadNameRef(true, name) || !EnterElement()) return false;
    handler.StartElement(name);

    std::string attributeName;
    while (ReadNameRef(true, attributeName)) {
        const std::uint32_t textLength = ReadVarUInt();
        // An odd length field is reported but still read as text, with the low bit dropped.
        if ((textLength & 1) != 0) ReportDamage("(textLength & 1) == 0", __LINE__);
        handler.AddAttribute(attributeName, ReadUtf8(textLength >> 1));
    }

    // Content is an item, then any number of child element and item pairs, ended by the end marker
    // that makes ReadElement return false. This matches the text list being one longer than the
    // child list.
    do {
        ReadItem();
    } while (ReadElement());

    handler.EndElement();
    LeaveElement();
    // False on failure also ends the parent's content loop.
    return !Stopped();
}

void xml_reader_binary_new::ReadItem() {
    const std::uint32_t lengthField = ReadVarUInt();
    // A length field of 9 reads 4 raw bytes for AddData; 8 reads 4 bytes of UTF-8 text.
    if (lengthField & 1) {
        handler.AddData(ReadBytes(lengthField >> 1));
    } else {
        handler.AddText(ReadUtf8(lengthField >> 1));
    }
}

bool ReadBinaryXml(xml_reader_interface& handler, i_file& file) {
    std::uint8_t header[2] = {0, 0};
    // header[1] is read only to move past it; its value is not used.
    Read(file, header, sizeof header);
    if (file.HasFailed()) return false;
    switch (header[0]) {
        case 1: return xml_reader_binary_old(file, handler).ReadDocument();
        case 2: return xml_reader_binary_new(file, handler).ReadDocument();
        // Unknown versions return false without sending any event to the handler.
        default: return false;
    }
}
