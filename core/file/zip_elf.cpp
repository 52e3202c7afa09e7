/*
 * Decodes just enough of an ELF file, from byte spans the caller has read, to find a named
 * section. The identification bytes give the class, the header gives the section header table, and
 * each table entry gives a name offset, a file offset and a size. One table of field positions per
 * class lets a single decoder serve 32- and 64-bit files. The caller decodes the identification
 * and header first, then passes the whole section table and the section-name table to
 * FindElfSection.
 */
#include "core/file/zip_elf.h"

#include <cstring>

namespace Zip {
namespace {

// Indices into the identification bytes at the file's start: class, data encoding and
// identification version.
constexpr std::size_t kClassByte = 4;
constexpr std::size_t kDataByte = 5;
constexpr std::size_t kVersionByte = 6;

// Field positions that differ between the two layouts.
struct ElfLayout {
    std::uint16_t minimumHeaderSize;
    std::size_t sectionOffsetField;  // e_shoff
    bool sectionOffsetIs64;
    std::size_t headerSizeField;  // e_ehsize, followed by the other 16-bit fields
    std::size_t entrySizeField;   // e_shentsize
    std::size_t countField;       // e_shnum
    std::size_t namesIndexField;  // e_shstrndx
    std::uint16_t sectionHeaderSize;
    std::size_t sectionOffset;  // sh_offset
    std::size_t sectionSize;    // sh_size
};

// Standard ELF field offsets and sizes; for example, a 32-bit section header is 40 bytes with
// sh_offset at 16, and a 64-bit one is 64 bytes with sh_offset at 24.
constexpr ElfLayout kElf32{52, 32, false, 40, 46, 48, 50, 40, 16, 20};
constexpr ElfLayout kElf64{64, 40, true, 52, 58, 60, 62, 64, 24, 32};

const ElfLayout& LayoutOf(ElfClass elfClass) {
    return elfClass == ElfClass::Elf32 ? kElf32 : kElf64;
}

}  // namespace

std::optional<ElfClass> DecodeElfIdentification(ByteSpan header) {
    if (header.size() < kElfIdentificationSize || GetLe32(header, 0) != kElfMagic) {
        return std::nullopt;
    }
    const unsigned char elfClass = header[kClassByte];
    const unsigned char data = header[kDataByte];
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2) || header[kVersionByte] != 1) {
        return std::nullopt;
    }
    return elfClass == 1 ? ElfClass::Elf32 : ElfClass::Elf64;
}

std::optional<ElfSectionTable> DecodeElfSectionTable(ByteSpan header, ElfClass elfClass) {
    // In both layouts the last field read, e_shstrndx, ends by byte 64 at most (62 + 2 in the
    // 64-bit one), so this one size check covers every read below.
    if (header.size() < kElfIdentificationSize) {
        return std::nullopt;
    }
    const ElfLayout& layout = LayoutOf(elfClass);
    ElfSectionTable table{};
    table.elfClass = elfClass;
    table.offset = layout.sectionOffsetIs64 ? GetLe64(header, layout.sectionOffsetField)
                                            : GetLe32(header, layout.sectionOffsetField);
    table.entrySize = GetLe16(header, layout.entrySizeField);
    table.count = GetLe16(header, layout.countField);
    table.namesIndex = GetLe16(header, layout.namesIndexField);
    // e_version sits at 20 in both layouts, after the 16 identification bytes and two 16-bit
    // fields.
    const std::uint32_t version = GetLe32(header, 20);
    const std::uint16_t headerSize = GetLe16(header, layout.headerSizeField);
    if (version != 1 || headerSize < layout.minimumHeaderSize || table.entrySize == 0 ||
        table.count == 0) {
        return std::nullopt;
    }
    if (table.entrySize < layout.sectionHeaderSize || table.namesIndex >= table.count) {
        return std::nullopt;
    }
    return table;
}

std::optional<ElfSection> DecodeElfSection(ByteSpan tableBytes, const ElfSectionTable& table,
                                           std::uint16_t index) {
    const ElfLayout& layout = LayoutOf(table.elfClass);
    // Computed in 64 bits: the product is at most 65535 * 65535, which fits.
    const std::uint64_t start = static_cast<std::uint64_t>(index) * table.entrySize;
    // start is checked before the subtraction so that it cannot wrap. With a 400-byte table of
    // 40-byte entries, index 9 starts at 360 and fits, while index 10 starts at 400 and is
    // refused. Bytes of an entry beyond sectionHeaderSize are ignored.
    if (start > tableBytes.size() || tableBytes.size() - start < layout.sectionHeaderSize) {
        return std::nullopt;
    }
    const ByteSpan record =
        tableBytes.subspan(static_cast<std::size_t>(start), layout.sectionHeaderSize);
    ElfSection section{};
    section.nameOffset = GetLe32(record, 0);
    if (table.elfClass == ElfClass::Elf32) {
        section.offset = GetLe32(record, layout.sectionOffset);
        section.size = GetLe32(record, layout.sectionSize);
    } else {
        section.offset = GetLe64(record, layout.sectionOffset);
        section.size = GetLe64(record, layout.sectionSize);
    }
    return section;
}

ElfSectionSearch FindElfSection(ByteSpan tableBytes, const ElfSectionTable& table, ByteSpan names,
                                std::string_view wanted, ElfSection& found) {
    for (std::uint16_t index = 0; index < table.count; ++index) {
        const auto section = DecodeElfSection(tableBytes, table, index);
        // One bad entry ends the search as corrupted, even when a later entry would match. The
        // offset check also makes the name span below non-empty.
        if (!section || section->nameOffset >= names.size()) {
            return ElfSectionSearch::Corrupted;
        }
        const ByteSpan name = names.subspan(section->nameOffset);
        const void* terminator = std::memchr(name.data(), 0, name.size());
        if (terminator == nullptr) {
            return ElfSectionSearch::Corrupted;
        }
        const std::size_t length =
            static_cast<std::size_t>(static_cast<const unsigned char*>(terminator) - name.data());
        // Names are compared byte for byte, with no case folding.
        if (std::string_view(reinterpret_cast<const char*>(name.data()), length) == wanted) {
            found = *section;
            return ElfSectionSearch::Found;
        }
    }
    return ElfSectionSearch::NotFound;
}

}  // namespace Zip
