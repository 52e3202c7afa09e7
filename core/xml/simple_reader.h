#pragma once
// Decoders of the program's binary XML ("BXML", versions 1 and 2).
//
// Every number is a VarUInt (unsigned LEB128, at most five bytes for 32 bits).
// Names live in a per-document table: a name reference is an id, followed by a
// length and the name's bytes the first time the id appears.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/common/non_copyable.h"
#include "core/common/utf16_string.h"

class i_file;
class xml_reader_interface;

class xml_reader_core : private Common::NonCopyable {
public:
    xml_reader_core(i_file& file, xml_reader_interface& handler) : file(file), handler(handler) {}
    virtual ~xml_reader_core() = default;

    // Reads one element with everything inside it; false when there was none.
    virtual bool ReadElement() = 0;

    // The whole document: true when a root element was read and the input was
    // neither short nor malformed.
    bool ReadDocument();

protected:
    // Once the file has failed or the data is found malformed, reads deliver
    // nothing and every value counts as 0 or empty, so decoding winds down.
    bool Stopped() const;
    std::uint8_t ReadByte();
    std::uint32_t ReadVarUInt();
    // Reads in bounded chunks, so a length that the file cannot back ends in a
    // short read instead of a huge allocation.
    std::string ReadBytes(std::uint32_t count);
    String ReadUtf8(std::uint32_t count);
    // False for the end marker (id 0 where `endMarkerAllowed`).
    bool ReadNameRef(bool endMarkerAllowed, std::string& name);

    // Depth guard around the recursion of ReadElement.
    bool EnterElement();
    void LeaveElement() { --depth; }

    i_file& file;
    xml_reader_interface& handler;
    std::map<std::uint32_t, std::string> names;

private:
    bool malformed = false;
    std::size_t depth = 0;
};

// Version 1: attribute count byte, text count, texts with a byte count.
class xml_reader_binary_old final : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;
    bool ReadElement() override;
};

// Version 2: end markers close the attribute list and the content; items with
// an odd length field are raw data.
class xml_reader_binary_new final : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;
    bool ReadElement() override;

private:
    void ReadItem();
};

// `file` is positioned right after "BXML". Reads the version and the byte after
// it and decodes the document with the decoder of that version.
bool ReadBinaryXml(xml_reader_interface& handler, i_file& file);
