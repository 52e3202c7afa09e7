#pragma once
// The iterator over the members of a zip archive and the identifiers it hands
// out. Both read the central directory copy in place and do not own it: they
// must not outlive the last directory object or member file of their archive.
#include <cstdint>
#include <string_view>

#include "core/common/utf16_string.h"
#include "core/file/zip_records.h"
#include "core/include/file/dir.h"

// Matches a requested member name against an entry's name bytes: ASCII letters
// match regardless of case, a backslash asked for matches a slash stored, a
// stored backslash never matches, and every other unit must be equal.
bool ZipNameMatches(const char16_t* requested, std::u16string_view entryName);

// An entry of the central directory copy: its offset there and how many
// entries remain from it to the last one, itself included.
struct zip_entry_position {
    std::uint32_t offset = 0;
    std::uint32_t remaining = 0;
};

class zip_identifier : public file_identifier {
public:
    explicit zip_identifier(zip_entry_position position) noexcept : position_(position) {}
    file_identifier* Clone() const override;
    zip_entry_position Position() const noexcept { return position_; }

private:
    zip_entry_position position_;
};

class zip_iterator : public i_dir::iterator {
public:
    // `directory` has been checked to hold every remaining entry whole.
    zip_iterator(Zip::ByteSpan directory, zip_entry_position position);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override { return name_.c_str(); }
    std::uint64_t GetSize() override { return Entry().uncompressedSize; }
    std::uint64_t GetAllocatedSize() override { return Entry().compressedSize; }
    // Every member is a regular file, also one whose name ends in a slash.
    std::uint32_t GetType() override { return EntryTypes::kRegularFile; }

    zip_entry_position Position() const noexcept { return position_; }
    std::u16string_view Name() const noexcept { return name_; }

private:
    Zip::CentralHeader Entry() const;
    void LoadName();

    Zip::ByteSpan directory_;
    zip_entry_position position_;
    String name_;
};
