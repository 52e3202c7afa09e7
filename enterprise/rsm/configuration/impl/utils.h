#pragma once
// Where the user's configuration files live: the folder "Configuration" of the
// application-data folder (/var/lib/Quorvex/Strovane/VORD on Linux).
#include <functional>
#include <memory>

#include "core/common/utf16_string.h"

class i_file;
class rio_dir;

namespace Rsm {

// Gives the application-data folder. Production code uses GetAppDataPath;
// tests hand in a folder of their own so that nothing is written to /var/lib.
using AppDataPathSource = std::function<String()>;

// The special folder "/var/lib" followed by the folders "Quorvex", "Strovane"
// and "VORD" (texts of the message catalog). Raises kind 0x150008A when the
// special folder cannot be opened.
String GetAppDataPath();

// Opens the configuration folder, creating it and its missing parents when the
// process may. Raises on failure.
std::unique_ptr<rio_dir> OpenConfigurationDirectory(const AppDataPathSource& appDataPath = GetAppDataPath);

// `name` in the configuration folder, open for reading; raises on failure.
std::unique_ptr<i_file> OpenConfigurationFile(const String& name,
                                              const AppDataPathSource& appDataPath = GetAppDataPath);

// The user's "tape_devices.xml", or null when it cannot be opened for any
// reason reported as a Common::Error (no folder, no file, no permission) but
// memory running out, which raises the out-of-memory error (kind 0xFFF2).
std::unique_ptr<i_file> OpenDevicesConfigurationFile(const AppDataPathSource& appDataPath = GetAppDataPath);

}  // namespace Rsm
