/*
 * Finds the user's configuration folder and opens files in it. GetAppDataPath joins the
 * application-data special folder with three folder names from the message catalog.
 * OpenConfigurationDirectory appends "Configuration" to that path, then opens the folder and
 * creates any missing parts, and OpenConfigurationFile opens one file there for reading. Each of
 * these raises a Common::Error on failure. OpenDevicesConfigurationFile turns such failures into a
 * traced null result, except running out of memory.
 */
#include "enterprise/rsm/configuration/impl/utils.h"

#include <new>

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/config_trace.h"

namespace Rsm {

namespace {

constexpr char16_t kDevicesConfigurationFileName[] = u"tape_devices.xml";
constexpr char16_t kConfigurationFolderName[] = u"Configuration";

// Adds the directory's separator only when the path is empty or does not already end in one: "/a"
// plus "b" gives "/a/b", "/a/" plus "b" also gives "/a/b", and "" plus "b" gives a separator
// followed by "b".
void AppendFolder(String& path, i_dir& directory, const String& name) {
    if (path.empty() || !directory.IsSeparator(path.back())) path.push_back(directory.GetSeparator());
    path += name;
}

// A message with no text becomes an empty folder name.
String CatalogText(MessageId id) {
    const char16_t* text = GetMessageText(id);
    return text ? String(text) : String();
}

std::unique_ptr<posix_dir> OpenWorkingDirectory() {
    std::unique_ptr<posix_dir> current(OpenCurrentDir());
    if (!current) throw MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError);
    return current;
}

// The error of a failed open: the new object's own error, else the one the
// opening directory recorded, else a plain open error.
[[noreturn]] void ThrowOpenFailure(const file_object* opened, const file_object& opener) {
    if (opened && opened->HasFailed()) throw opened->LastError();
    if (opener.HasFailed()) throw opener.LastError();
    throw MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError);
}

}  // namespace

String GetAppDataPath() {
    std::unique_ptr<posix_dir> current = OpenWorkingDirectory();
    // The special folder's failure is recorded on the working directory, so its error becomes the
    // reason of the raised error.
    std::unique_ptr<i_dir> special(current->OpenSpecialDir(SpecialDirs::kApplicationData));
    if (!special) {
        Common::Error error(COMMON_ERROR_SITE, kAppDataFolderFailed, Msg::ConfigAppDataFolderFailed);
        error.SetReason(current->TakeLastError());
        throw error;
    }
    const char16_t* fullPath = special->GetFullPath();
    String path = fullPath ? String(fullPath) : String();
    for (MessageId folder : {Msg::AppDataFolderCompany, Msg::AppDataFolderProduct,
                             Msg::AppDataFolderComponent})
        AppendFolder(path, *special, CatalogText(folder));
    return path;
}

// The data path is taken first, so an error raised by the source passes out before any folder is
// opened.
std::unique_ptr<rio_dir> OpenConfigurationDirectory(const AppDataPathSource& appDataPath) {
    String path = appDataPath();
    std::unique_ptr<posix_dir> current = OpenWorkingDirectory();
    AppendFolder(path, *current, kConfigurationFolderName);
    std::unique_ptr<rio_dir> folder(current->OpenDir(path.c_str()));
    if (!folder) ThrowOpenFailure(nullptr, *current);
    // An empty error means the folder exists or was created. The folder's own failed state is
    // checked after that.
    const Common::Error created = CreateDirRecursive(*folder);
    if (!created.IsEmpty()) throw created;
    if (folder->HasFailed()) throw folder->LastError();
    return folder;
}

std::unique_ptr<i_file> OpenConfigurationFile(const String& name, const AppDataPathSource& appDataPath) {
    RSM_CONFIGURATION_TRACE("Applying the user configuration of tape devices from file '%s'.",
                            Common::ToUtf8(name).c_str());
    std::unique_ptr<rio_dir> folder = OpenConfigurationDirectory(appDataPath);
    // The file is opened for reading, as this function's declaration says.
    std::unique_ptr<i_file> file(folder->OpenI(name.c_str(), false));
    if (!file || file->HasFailed()) ThrowOpenFailure(file.get(), *folder);
    return file;
}

std::unique_ptr<i_file> OpenDevicesConfigurationFile(const AppDataPathSource& appDataPath) {
    try {
        return OpenConfigurationFile(kDevicesConfigurationFileName, appDataPath);
    } catch (const std::bad_alloc&) {
        throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
    } catch (const Common::Error& failure) {
        // An out-of-memory error found anywhere in the error's chain of reasons is raised again as
        // a fresh out-of-memory error.
        if (ChainHoldsOutOfMemory(failure)) throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
        // Every other failure is wrapped with the file's name and kept as the reason. It is only
        // traced, and the caller sees null.
        Common::Error error(COMMON_ERROR_SITE, kConfigurationFileOpenFailed,
                            Common::FormatString(GetMessageText(Msg::ConfigFileOpenFailed),
                                                 String(kDevicesConfigurationFileName)));
        error.SetReason(failure);
        RSM_CONFIGURATION_TRACE("%s", Common::FormatErrorUtf8(error).c_str());
        return nullptr;
    }
}

}  // namespace Rsm
