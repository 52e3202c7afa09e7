#pragma once
// A zip archive inside a random-access file, presented as a read-only
// directory whose entries are the archive's members. The namespace is flat: a
// member named dir/file.txt is one entry, and there are no subdirectories.
#include <cstdint>
#include <memory>

#include "core/file/zip_state.h"
#include "core/include/file/dir.h"

// Takes the file over in every case. Null when no archive could be read from
// it; the reason is not reported.
std::unique_ptr<si_dir> OpenZipArchive(std::unique_ptr<ri_file> archive);

// A new directory object, without error, over the archive that `archive`
// opened. A directory object records the failure of each lookup in itself, so
// threads that share one archive each look members up through a view of their
// own. Only the archive's loaded state is read, never its error, so any number
// of threads may call this on one archive. Null when `archive` is not a zip
// archive or memory is short.
std::unique_ptr<si_dir> ShareZipArchive(const si_dir& archive);

class zip_file_impl : public virtual si_dir {
public:
    // Loads the archive; a bad one is not thrown but left as the object's error.
    explicit zip_file_impl(std::unique_ptr<ri_file> archive);
    // A copy over the same shared state that starts with `other`'s error.
    explicit zip_file_impl(const zip_file_impl& other);
    ~zip_file_impl() override = default;

    si_file* OpenI(const char16_t* name, bool lockRanges) override;
    si_file* OpenI(iterator* entry, bool lockRanges) override;
    si_file* OpenI(const file_identifier* entry, bool lockRanges) override;
    si_dir* OpenDir(const char16_t* name) override;
    si_dir* OpenDir(iterator* entry) override;
    si_dir* OpenDir(const file_identifier* entry) override;
    // The whole path stays one member name, so the containing directory is
    // always this one.
    si_dir* OpenContainingDir(const char16_t** path) override;
    iterator* GetIterator() override;
    iterator* GetIterator(const char16_t* name) override;
    iterator* GetIterator(const file_identifier* entry) override;
    iterator* GetSelfIterator() override;
    std::int32_t GetRelation(i_dir* other) override;
    std::int32_t CompareIdentifiers(const file_identifier* first,
                                    const file_identifier* second) override;

private:
    friend std::unique_ptr<si_dir> ShareZipArchive(const si_dir& archive);
    explicit zip_file_impl(std::shared_ptr<zip_file_state> loaded) noexcept;

    void Load();
    si_file* OpenEntry(std::uint32_t entryOffset);
    si_dir* Copy();

    std::shared_ptr<zip_file_state> state;
};
