#include "core/common/zipopen.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/common/error_blob.h"
#include "core/common/language_manager.h"
#include "core/common/message_catalog.h"
#include "core/common/module_path.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/file/zip_directory.h"
#include "core/include/file/file_error_kinds.h"

namespace {

std::atomic<si_dir*> g_archive{nullptr};

void CloseProcessArchive() { CloseResourceArchive(g_archive.exchange(nullptr)); }

// The name of the ".dat" file beside `path`: the extension of the last path
// component, if any, is replaced; a dot at the very start of the path is no
// extension.
String DataFileName(const char16_t* path) {
    const std::size_t length = std::char_traits<char16_t>::length(path);
    std::size_t stemLength = length;
    for (std::size_t index = length; index-- > 1 && path[index] != u'/';) {
        if (path[index] == u'.') stemLength = index;
    }
    return String(path, stemLength) + u".dat";
}

// The process archive is shared by every thread, and a lookup records its
// failure in the directory object it runs on: each lookup gets a view of its own.
si_file* OpenArchiveMember(si_dir* archive, const std::string& path) {
    std::unique_ptr<si_dir> view = ShareZipArchive(*archive);
    if (!view) return nullptr;
    return view->OpenI(Common::FromUtf8(path).c_str(), true);
}

// The file object over one member handle. Each member failure ends the
// wrapper: the member's own error when it can be carried over, else a generic
// one of this operation.
class SIFileWrapper : public si_file {
public:
    explicit SIFileWrapper(ResourceHandle handle) noexcept : handle_(handle) {}
    ~SIFileWrapper() override { CloseResource(handle_); }

    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override {
        *count = 0;
        if (HasFailed()) return;
        if (!ReadResource(handle_, buffer, size, count)) {
            Fail(MakeFileError(COMMON_ERROR_SITE, FileErrors::kReadError));
        }
    }

    void Rewind() override {
        if (HasFailed()) return;
        if (!RewindResource(handle_)) {
            Fail(MakeFileError(COMMON_ERROR_SITE, FileErrors::kSeekError));
        }
    }

    std::uint64_t Size() override {
        if (HasFailed()) return 0;
        std::uint64_t size = 0;
        if (!GetResourceSize(handle_, &size)) {
            Fail(MakeFileError(COMMON_ERROR_SITE, FileErrors::kReadError));
        }
        return size;
    }

private:
    void Fail(const Common::Error& generic) {
        std::uint32_t size = 0;
        std::unique_ptr<unsigned char[]> blob(GetResourceError(handle_, &size));
        Common::Error memberError;
        if (blob) memberError = Common::DeserializeError(blob.get(), size);
        // A blob that holds no error would leave the wrapper looking healthy.
        SetLastError(memberError.IsEmpty() ? generic : memberError);
    }

    ResourceHandle handle_;
};

}  // namespace

si_dir* GetResourceArchive() {
    if (si_dir* archive = g_archive.load()) return archive;
    // While the message catalog is not loaded, this loads it; the catalog
    // loader comes back here and opens the archive, which is then found below.
    OpenResourceArchive(nullptr);
    if (si_dir* archive = g_archive.load()) return archive;

    si_dir* opened = OpenResourceArchive(GetModulePathString().c_str());
    if (opened == nullptr) return nullptr;
    si_dir* stored = nullptr;
    if (!g_archive.compare_exchange_strong(stored, opened)) {
        CloseResourceArchive(opened);
        return stored;
    }
    static const bool closeAtExit = (std::atexit(CloseProcessArchive), true);
    (void)closeAtExit;
    return opened;
}

si_dir* OpenResourceArchive(const char16_t* path) {
    if (path == nullptr) {
        (void)GetMessageText(Msg::FileOpenError);
        return nullptr;
    }
    std::unique_ptr<posix_dir> workingDir(OpenCurrentDir());
    if (!workingDir) return nullptr;
    // No whole-file lock: the executable may be open elsewhere, and nothing here writes.
    auto open = [&workingDir](const char16_t* name) {
        std::unique_ptr<ri_file> opened(workingDir->OpenI(name, true));
        if (opened && opened->HasFailed()) opened.reset();
        return opened;
    };
    std::unique_ptr<ri_file> file = open(DataFileName(path).c_str());
    if (!file) file = open(path);
    workingDir.reset();
    if (!file) return nullptr;
    return OpenZipArchive(std::move(file)).release();
}

void CloseResourceArchive(si_dir* archive) { delete archive; }

si_file* OpenLocalizedResource(si_dir* archive, const char* name, const char* language) {
    if (archive == nullptr || name == nullptr || language == nullptr || language[0] == '\0') {
        return nullptr;
    }
    if (std::strcmp(language, "en") == 0) return OpenArchiveMember(archive, name);
    return OpenArchiveMember(archive, std::string(language) + "/" + name);
}

si_file* OpenResourceInLanguages(si_dir* archive, const char* name, char* language,
                                 std::uint32_t length) {
    if (archive == nullptr || name == nullptr) return nullptr;
    std::vector<std::string> languages;
    {
        LanguageManager& manager = GetLanguageManager();
        MutexLock lock(manager.mutex);
        languages = manager.languages;
    }
    const auto reportLanguage = [&](const std::string& used) {
        if (language == nullptr || length == 0) return;
        const std::size_t copied = std::min<std::size_t>(used.size(), length - 1);
        std::memcpy(language, used.data(), copied);
        language[copied] = '\0';
    };
    for (const std::string& code : languages) {
        if (si_file* member = OpenLocalizedResource(archive, name, code.c_str())) {
            reportLanguage(code);
            return member;
        }
    }
    reportLanguage("en");
    return OpenArchiveMember(archive, name);
}

ResourceHandle OpenResource(si_dir* archive, const char* name, const char* language) {
    if (archive == nullptr) return nullptr;
    if (language != nullptr) return OpenLocalizedResource(archive, name, language);
    return OpenResourceInLanguages(archive, name, nullptr, 0);
}

void CloseResource(ResourceHandle handle) { delete handle; }

bool GetResourceSize(ResourceHandle handle, std::uint64_t* size) {
    if (handle == nullptr || handle->HasFailed()) return false;
    *size = handle->Size();
    return !handle->HasFailed();
}

bool RewindResource(ResourceHandle handle) {
    if (handle == nullptr || handle->HasFailed()) return false;
    handle->Rewind();
    return !handle->HasFailed();
}

bool ReadResource(ResourceHandle handle, void* buffer, std::uint32_t count, std::uint32_t* read) {
    *read = 0;
    if (handle == nullptr || handle->HasFailed()) return false;
    handle->Read(buffer, count, read);
    return !handle->HasFailed();
}

unsigned char* GetResourceError(ResourceHandle handle, std::uint32_t* size) {
    if (handle == nullptr) return nullptr;
    Common::ErrorBlob blob = Common::SerializeError(handle->TakeLastError());
    if (!blob.bytes) return nullptr;
    *size = static_cast<std::uint32_t>(blob.size);
    return blob.bytes.release();
}

unsigned char* LoadResource(si_dir* archive, const char* name, const char* language,
                            std::uint32_t* size) {
    std::unique_ptr<si_file> member(OpenResource(archive, name, language));
    // A member that failed to open still answers its declared size, which
    // must not size an allocation.
    if (!member || member->HasFailed()) return nullptr;
    // Members are described by 32-bit sizes; a larger answer cannot come from one.
    const auto memberSize = static_cast<std::uint32_t>(member->Size());
    if (memberSize == 0) return nullptr;
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[memberSize]);
    if (!bytes) return nullptr;
    // The member compares its CRC-32 as the last byte goes out, so damaged data
    // fails here rather than reaching the caller.
    Read(*member, bytes.get(), memberSize);
    if (member->HasFailed()) return nullptr;
    if (size != nullptr) *size = memberSize;
    return bytes.release();
}

std::unique_ptr<si_file> OpenResourceFile(const char16_t* name) {
    if (name == nullptr) return nullptr;
    std::string narrow;
    for (const char16_t* unit = name; *unit != u'\0'; ++unit) {
        narrow.push_back(static_cast<char>(*unit & 0xFF));
    }
    ResourceHandle handle = OpenResource(GetResourceArchive(), narrow.c_str(), nullptr);
    if (handle == nullptr) return nullptr;
    std::unique_ptr<si_file> wrapper(new (std::nothrow) SIFileWrapper(handle));
    if (!wrapper) CloseResource(handle);
    return wrapper;
}

unsigned char* ReadResourceFile(const char* name, std::uint32_t* size) {
    return LoadResource(GetResourceArchive(), name, nullptr, size);
}

namespace {

constexpr char kDataItemPrefix[] = "./icudt38l/";
constexpr char kCommonDataPath[] = "./icudt38l.dat";
constexpr std::uint32_t kSmallestDataItem = 24;

}  // namespace

bool uprv_mapFile(ResourceDataMemory* memory, const char* path) {
    if (memory == nullptr || path == nullptr) return false;
    std::string item;
    if (std::strncmp(path, kDataItemPrefix, sizeof kDataItemPrefix - 1) == 0) {
        item = path + sizeof kDataItemPrefix - 1;
    } else if (std::strcmp(path, kCommonDataPath) == 0) {
        item = "icudt38l.dat";
    } else {
        return false;
    }
    // The archive is flat: item folders become part of the member name.
    for (char& c : item) {
        if (c == '/') c = '_';
    }
    std::uint32_t size = 0;
    std::unique_ptr<unsigned char[]> bytes(ReadResourceFile(item.c_str(), &size));
    if (!bytes || size < kSmallestDataItem || size >= 0x80000000u) return false;
    memory->pHeader = bytes.get();
    memory->mapAddr = bytes.get();
    memory->length = static_cast<std::int32_t>(size);
    memory->map = bytes.release();
    return true;
}

void uprv_unmapFile(ResourceDataMemory* memory) {
    if (memory == nullptr || memory->map == nullptr) return;
    delete[] static_cast<unsigned char*>(memory->map);
    memory->map = nullptr;
    memory->mapAddr = nullptr;
    memory->pHeader = nullptr;
    memory->length = 0;
}
