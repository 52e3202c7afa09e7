#pragma once
// The resource archive: the zip archive that the program carries inside its own
// executable (or in a ".dat" file beside it), opened once for the process, and
// its members in three forms: a handle-based member interface whose errors
// travel as error blobs, a file object over one member, and whole members.
#include <cstdint>
#include <memory>

#include "core/include/file/dir.h"

// Reads the whole member `name` of the process-wide archive, trying the
// interface languages first. Returns a new array (release with delete[]) and
// stores its size, or returns null when the member is missing, empty or
// unreadable, or its data does not match its CRC-32.
unsigned char* ReadResourceFile(const char* name, std::uint32_t* size);

// The process-wide archive, opened on first use; not owned by the caller. Null
// when it cannot be opened; a later call then tries again.
si_dir* GetResourceArchive();

// The archive of the executable at `path`: the file named like it with the
// extension ".dat" when that exists, else the executable's own ".zip" section.
// Null for a null path or when no archive can be read. Owned by the caller.
si_dir* OpenResourceArchive(const char16_t* path);
void CloseResourceArchive(si_dir* archive);

// The member interface. A handle is an owning member file; every operation
// accepts a null handle or archive and then reports failure.
using ResourceHandle = si_file*;

// With a language: that language's copy of the member ("en" is the plain
// name). Without one: the interface languages in turn, then the plain name.
ResourceHandle OpenResource(si_dir* archive, const char* name, const char* language);
void CloseResource(ResourceHandle handle);
bool GetResourceSize(ResourceHandle handle, std::uint64_t* size);
bool RewindResource(ResourceHandle handle);
bool ReadResource(ResourceHandle handle, void* buffer, std::uint32_t count, std::uint32_t* read);
// Takes the member's error out (leaving the member without error) as an error
// blob: a new array, released with delete[]. Null for a null handle.
unsigned char* GetResourceError(ResourceHandle handle, std::uint32_t* size);
// The whole member as a new array (delete[]), or null. `size` may be null.
unsigned char* LoadResource(si_dir* archive, const char* name, const char* language,
                            std::uint32_t* size);

// Language copies: "en" or no language names the plain member; any other
// language names language + "/" + name.
si_file* OpenLocalizedResource(si_dir* archive, const char* name, const char* language);
// Tries the interface languages in order, then the plain name; writes the
// language used (at most length - 1 bytes and a terminator) when a buffer is given.
si_file* OpenResourceInLanguages(si_dir* archive, const char* name, char* language,
                                 std::uint32_t length);

// A file over the member `name` of the process-wide archive, or null when it
// cannot be opened. Errors of the member become the file's own error.
std::unique_ptr<si_file> OpenResourceFile(const char16_t* name);

// ICU's data-file entry points, answered from the resource archive. The record
// holds the fields of ICU's data memory that the answer fills.
struct ResourceDataMemory {
    const void* pHeader = nullptr;
    std::int32_t length = 0;
    const void* mapAddr = nullptr;
    void* map = nullptr;
};
bool uprv_mapFile(ResourceDataMemory* memory, const char* path);
void uprv_unmapFile(ResourceDataMemory* memory);
