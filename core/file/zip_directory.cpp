/*
 * Opens a zip archive held in a random-access file and presents its central directory as a flat,
 * read-only directory. Construction reads the end record, copies the whole central directory into
 * a shared zip_file_state and checks that its entries can be walked; a failure leaves the object's
 * error set and the copy empty. Every directory object made by Copy or ShareZipArchive shares that
 * state, and iterators and member files read the copy in place. Lookups walk the entries in order
 * from the first, and the calls that create an object record their failure in this one or clear
 * its error on success.
 */
#include "core/file/zip_directory.h"

#include <new>

#include "core/common/message_ids.h"
#include "core/file/zip_iterator.h"
#include "core/file/zip_member.h"
#include "core/file/zip_search.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// Loading is part of construction, and its errors name the constructor.
constexpr const char* kLoader = "zip_file_impl";

}  // namespace

// The object is created without throwing; a failed allocation and a failed load both give null,
// and the load's error goes away with the object.
std::unique_ptr<si_dir> OpenZipArchive(std::unique_ptr<ri_file> archive) {
    std::unique_ptr<zip_file_impl> directory(new (std::nothrow) zip_file_impl(std::move(archive)));
    if (!directory || directory->HasFailed()) return nullptr;
    return directory;
}

std::unique_ptr<si_dir> ShareZipArchive(const si_dir& archive) {
    const auto* zip = dynamic_cast<const zip_file_impl*>(&archive);
    if (zip == nullptr) return nullptr;
    // The new view holds the same state through the private constructor and starts with no error
    // of its own.
    return std::unique_ptr<si_dir>(new (std::nothrow) zip_file_impl(zip->state));
}

zip_file_impl::zip_file_impl(std::shared_ptr<zip_file_state> loaded) noexcept
    : state(std::move(loaded)) {}

zip_file_impl::zip_file_impl(std::unique_ptr<ri_file> archive)
    : state(std::make_shared<zip_file_state>()) {
    state->archive = std::move(archive);
    Load();
}

// file_object is a virtual base, initialised afresh rather than copied, so the error has to be
// carried over by SetLastError.
zip_file_impl::zip_file_impl(const zip_file_impl& other) : file_object(), state(other.state) {
    SetLastError(other.LastError());
}

void zip_file_impl::Load() {
    ri_file& archive = *state->archive;
    Common::Error searchError;
    // Zero is the search's failure value, and its reason is left in searchError.
    const std::uint64_t position = Zip::SearchCentralDir(archive, searchError);
    if (position == 0) {
        SetLastError(searchError);
        return;
    }
    unsigned char bytes[Zip::kEndRecordSize];
    archive.Seek(position);
    ::Read(archive, bytes, sizeof bytes);
    if (archive.HasFailed()) {
        Common::Error error = MakeFileError(ZIP_ERROR_SITE_IN(kLoader), FileErrors::kReadError);
        error.SetReason(archive.TakeLastError());
        SetLastError(error);
        return;
    }
    const auto record = Zip::DecodeEndRecord(Zip::ByteSpan(bytes, sizeof bytes));
    if (!record || !Zip::IsUsableEndRecord(*record, position)) {
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE_IN(kLoader), FileErrors::kCorrupted));
        return;
    }
    // base_offset is how far past the file's start the archive begins, for example after data
    // prepended to it: an end record at 1000 with a 200-byte directory said to start at 700 gives
    // 1000 - 200 - 700 = 100, which member files add to each stored local header offset.
    state->base_offset = position - record->directorySize - record->directoryOffset;
    state->entry_count = record->totalEntries;
    state->directory_offset = record->directoryOffset;
    // The directory lies right before the end record, and the size was checked
    // to fit there, so the allocation is bounded by the file's own size.
    state->directory.reset(new (std::nothrow) unsigned char[record->directorySize]);
    if (!state->directory) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE_IN(kLoader), FileErrors::kNotEnoughMemory));
        return;
    }
    state->directory_size = record->directorySize;
    // The copy is read from where the directory actually lies, just before the end record, not
    // from its stored offset.
    archive.Seek(position - record->directorySize);
    ::Read(archive, state->directory.get(), record->directorySize);
    if (archive.HasFailed()) {
        // Emptying the copy makes every later open and lookup refuse this archive through their
        // !state->directory checks.
        state->directory.reset();
        state->directory_size = 0;
        Common::Error error = MakeFileError(ZIP_ERROR_SITE_IN(kLoader), FileErrors::kReadError);
        error.SetReason(archive.TakeLastError());
        SetLastError(error);
        return;
    }
    // Entries are later walked by their own length fields; a directory whose
    // entries do not all lie inside the copy is refused here, once.
    if (!Zip::IsWalkableCentralDirectory(state->Directory(), state->entry_count)) {
        state->directory.reset();
        state->directory_size = 0;
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE_IN(kLoader), FileErrors::kCorrupted));
    }
}

si_file* zip_file_impl::OpenEntry(std::uint32_t entryOffset) {
    // The member shares the state, so it keeps the archive and the directory copy alive; its own
    // construction errors stay in it, and this directory's error is cleared even when the member
    // has failed.
    auto* file = new (std::nothrow) file_in_zip(state, entryOffset);
    if (file == nullptr) {
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotEnoughMemory));
        return nullptr;
    }
    ClearLastError();
    return file;
}

si_dir* zip_file_impl::Copy() {
    auto* copy = new (std::nothrow) zip_file_impl(*this);
    if (copy == nullptr) {
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotEnoughMemory));
        return nullptr;
    }
    ClearLastError();
    return copy;
}

si_file* zip_file_impl::OpenI(const char16_t* name, bool /*lockRanges*/) {
    std::unique_ptr<iterator> entry(GetIterator(name));
    // The lookup's failure has already been recorded in this object by GetIterator.
    if (!entry) return nullptr;
    return OpenI(entry.get(), false);
}

si_file* zip_file_impl::OpenI(iterator* entry, bool /*lockRanges*/) {
    // Only an iterator of this archive's own kind names an entry here.
    auto* zipEntry = dynamic_cast<zip_iterator*>(entry);
    // A failed iterator has run past the last entry or stopped on an error, so it names no member.
    if (zipEntry == nullptr || zipEntry->HasFailed() || !state->directory) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kOpenError));
        return nullptr;
    }
    return OpenEntry(zipEntry->Position().offset);
}

si_file* zip_file_impl::OpenI(const file_identifier* entry, bool /*lockRanges*/) {
    const auto* zipEntry = dynamic_cast<const zip_identifier*>(entry);
    if (zipEntry == nullptr || !state->directory) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kOpenError));
        return nullptr;
    }
    return OpenEntry(zipEntry->Position().offset);
}

si_dir* zip_file_impl::OpenDir(const char16_t* name) {
    // Only "." is understood, and it yields a copy of this directory; there are no subdirectories
    // to open.
    if (name != nullptr && name[0] == u'.' && name[1] == u'\0') return Copy();
    SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

si_dir* zip_file_impl::OpenDir(iterator* /*entry*/) {
    SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

si_dir* zip_file_impl::OpenDir(const file_identifier* /*entry*/) {
    SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

si_dir* zip_file_impl::OpenContainingDir(const char16_t** /*path*/) { return Copy(); }

i_dir::iterator* zip_file_impl::GetIterator() {
    if (!state->directory) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted));
        return nullptr;
    }
    // Starts at the first entry, offset 0 in the copy, with every entry still to come.
    auto* entry = new (std::nothrow) zip_iterator(state->Directory(), {0, state->entry_count});
    if (entry == nullptr) {
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotEnoughMemory));
        return nullptr;
    }
    ClearLastError();
    return entry;
}

i_dir::iterator* zip_file_impl::GetIterator(const char16_t* name) {
    std::unique_ptr<iterator> entry(GetIterator());
    if (!entry) return nullptr;
    // GetIterator() builds only zip_iterator objects, so the downcast holds.
    auto& zipEntry = static_cast<zip_iterator&>(*entry);
    // The first matching entry wins. A null name matches nothing, so the walk runs to the end and
    // fails with the iterator's end-of-entries error, just as when no entry matches.
    while (name == nullptr || !ZipNameMatches(name, zipEntry.Name())) {
        zipEntry.Next();
        if (zipEntry.HasFailed()) {
            SetLastError(zipEntry.TakeLastError());
            return nullptr;
        }
    }
    return entry.release();
}

i_dir::iterator* zip_file_impl::GetIterator(const file_identifier* entry) {
    const auto* zipEntry = dynamic_cast<const zip_identifier*>(entry);
    if (zipEntry == nullptr || !state->directory) {
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE, FileErrors::kDoesNotExist));
        return nullptr;
    }
    // The identifier's offset and remaining count are reused as they stand, so iteration resumes
    // from that entry.
    auto* result = new (std::nothrow) zip_iterator(state->Directory(), zipEntry->Position());
    if (result == nullptr) {
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotEnoughMemory));
        return nullptr;
    }
    ClearLastError();
    return result;
}

i_dir::iterator* zip_file_impl::GetSelfIterator() {
    SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

std::int32_t zip_file_impl::GetRelation(i_dir* other) {
    // A copy shares the archive but still counts as another directory.
    return other == this ? DirRelations::kSame : DirRelations::kUnrelated;
}

std::int32_t zip_file_impl::CompareIdentifiers(const file_identifier* first,
                                               const file_identifier* second) {
    const auto* a = dynamic_cast<const zip_identifier*>(first);
    const auto* b = dynamic_cast<const zip_identifier*>(second);
    // Identifiers give equality only: 0 for the same entry, 1 otherwise, including when either one
    // is not a zip identifier.
    if (a == nullptr || b == nullptr) return 1;
    return a->Position().offset == b->Position().offset &&
                   a->Position().remaining == b->Position().remaining
               ? 0
               : 1;
}
