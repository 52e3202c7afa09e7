/*
 * Builds the error records of failed backups: a Common::ErrorRecord header followed by two UTF-16
 * field words, path and name, then any copied texts. MakeBackupError has BuildRecord lay
 * everything out in one block and wraps it in a Common::Error with the failure as its reason. The
 * BackupErrorRecordType table makes the fields readable by name through GetBackupWideField and
 * GetBackupFieldNames, which rely on WideField to tell an inline offset from an address.
 */
#include "core/file/backup/backup_error.h"

#include <cstring>
#include <limits>

#include "core/common/message_catalog.h"
#include "core/common/message_ids.h"

namespace {

// The common header must come first, because records are cast between this type and
// Common::ErrorRecord.
struct BackupErrorRecord {
    Common::ErrorRecord header;
    std::uintptr_t path;
    std::uintptr_t name;
};

// Counts units up to the terminating zero, which is not counted; text must not be null.
std::uint64_t UnitsOf(const char16_t* text) {
    std::uint64_t units = 0;
    while (text[units] != 0) ++units;
    return units;
}

// Like the header's text word: an offset below the record's size, else an address.
const char16_t* WideField(const Common::ErrorRecord* record, std::uintptr_t field) {
    // Zero marks an absent field.
    if (field == 0) return nullptr;
    if (field < record->size) return reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(record) + field);
    return reinterpret_cast<const char16_t*>(field);
}

const char16_t* GetBackupWideField(const Common::ErrorRecord* record, const char* name) {
    const auto* fields = reinterpret_cast<const BackupErrorRecord*>(record);
    if (std::strcmp(name, "path") == 0) return WideField(record, fields->path);
    if (std::strcmp(name, "name") == 0) return WideField(record, fields->name);
    return nullptr;
}

const char* GetBackupFieldNames(const Common::ErrorRecord*) { return "path,name,$module"; }

// One block: header, the two field words, then the inline texts in the order
// text, path, name. Texts inside the loaded catalog are referenced, not copied.
Common::ErrorRecord* BuildRecord(const Common::ErrorSite& site, const char16_t* text, const char16_t* path,
                                 const char16_t* name) {
    const char16_t* texts[3] = {text, path, name};
    // A text is copied when it is non-null and lies outside the active catalog; a copied path of
    // two units, for example, adds (2 + 1) * 2 = 6 bytes to the size.
    bool copy[3] = {};
    std::uint64_t size = sizeof(BackupErrorRecord);
    for (int i = 0; i < 3; ++i) {
        copy[i] = texts[i] != nullptr && !Common::IsInActiveCatalog(texts[i]);
        if (copy[i]) size += (UnitsOf(texts[i]) + 1) * sizeof(char16_t);
    }
    // The total must fit the header's 32-bit size word, because WideField compares offsets against
    // that word.
    if (size > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    Common::ErrorRecord* record =
        Common::AllocateErrorRecord(static_cast<std::size_t>(size), kBackupErrorKind, &BackupErrorRecordType, site);
    if (record == nullptr) return nullptr;
    record->size = static_cast<std::uint32_t>(size);

    auto* bytes = reinterpret_cast<unsigned char*>(record);
    std::uintptr_t words[3] = {};
    // Copied texts follow the fixed part back to back, so each stored offset is at least
    // sizeof(BackupErrorRecord) and below the record size, and is therefore read back as an
    // offset.
    std::uint64_t offset = sizeof(BackupErrorRecord);
    for (int i = 0; i < 3; ++i) {
        if (texts[i] == nullptr) continue;
        if (!copy[i]) {
            words[i] = reinterpret_cast<std::uintptr_t>(texts[i]);
            continue;
        }
        const std::uint64_t textBytes = (UnitsOf(texts[i]) + 1) * sizeof(char16_t);
        std::memcpy(bytes + offset, texts[i], static_cast<std::size_t>(textBytes));
        words[i] = static_cast<std::uintptr_t>(offset);
        offset += textBytes;
    }
    record->text = words[0];
    auto* fields = reinterpret_cast<BackupErrorRecord*>(record);
    fields->path = words[1];
    fields->name = words[2];
    return record;
}

}  // namespace

const Common::ErrorRecordType BackupErrorRecordType = {
    Common::DestroyErrorRecord,    Common::CloneErrorRecord, Common::GetUtf16RecordText,
    Common::DefaultGetNumberField, Common::GetModuleField,   GetBackupWideField,
    GetBackupFieldNames,
};

Common::Error MakeBackupError(const Common::ErrorSite& site, const Common::Error& reason, const char16_t* path,
                              const char16_t* name) noexcept {
    Common::ErrorRecord* record = BuildRecord(site, GetMessageText(Msg::BackupError), path, name);
    Common::Error error = Common::Error::Adopt(record != nullptr ? record : Common::GetOutOfMemoryError());
    error.SetReason(reason);
    return error;
}
