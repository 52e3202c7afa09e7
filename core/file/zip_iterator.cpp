#include "core/file/zip_iterator.h"

#include <new>

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

namespace {

char16_t UpperAscii(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

}  // namespace

bool ZipNameMatches(const char16_t* requested, std::u16string_view entryName) {
    std::size_t index = 0;
    for (;; ++index) {
        const char16_t wanted = requested[index];
        // Entry names are not terminated: their end stands for the 0.
        const char16_t stored = index < entryName.size() ? entryName[index] : u'\0';
        if (wanted == u'\\') {
            if (stored != u'/') return false;
            continue;
        }
        if (stored == u'\\') return false;
        if (UpperAscii(wanted) != UpperAscii(stored)) return false;
        if (wanted == u'\0') return true;
    }
}

file_identifier* zip_identifier::Clone() const {
    return new (std::nothrow) zip_identifier(position_);
}

zip_iterator::zip_iterator(Zip::ByteSpan directory, zip_entry_position position)
    : directory_(directory), position_(position) {
    LoadName();
}

Zip::CentralHeader zip_iterator::Entry() const {
    // The walk was checked when the archive was loaded; an entry that does not
    // decode can only be a misuse, and reads as an empty entry.
    const auto header = Zip::DecodeCentralHeader(directory_, position_.offset);
    return header ? *header : Zip::CentralHeader{};
}

void zip_iterator::LoadName() {
    const Zip::ByteSpan name = Entry().name;
    // One unit per byte: names carry no code page and are not decoded as UTF-8.
    name_.assign(name.begin(), name.end());
}

void zip_iterator::Next() {
    if (HasFailed()) return;
    if (position_.remaining < 2) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kEndOfFile));
        return;
    }
    position_.offset += Entry().recordSize;
    --position_.remaining;
    LoadName();
}

file_identifier* zip_iterator::GetIdentifier() {
    return new (std::nothrow) zip_identifier(position_);
}
