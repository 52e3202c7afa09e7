#pragma once
// The run options from the command line: "--" options and "--name=value"
// arguments, with the default test plan they shape.
#include <string>

#include "core/common/utf16_string.h"
#include "enterprise/rsm/mtx/hcl/check_settings.h"

namespace Hcl {

struct Options {
    DeviceTestSettings defaultSettings;
    String mtxConfigurationPath;
    bool pause = true;
    bool checkAllDevices = false;
    bool silent = false;
    bool sendReport = true;
    std::string senderName;   // UTF-8
    std::string senderEmail;  // UTF-8

    const DeviceTestSettings& GetDefaultSettings() const { return defaultSettings; }
    String GetMtxConfigurationPath() const { return mtxConfigurationPath; }
    bool GetPause() const { return pause; }
    bool GetCheckAllDevices() const { return checkAllDevices; }
    bool GetSilent() const { return silent; }
    bool GetSendReport() const { return sendReport; }
    std::string GetSenderName() const { return senderName; }
    std::string GetSenderEmail() const { return senderEmail; }
};

// Parses every argument (the program path in argv[0] included) before looking
// at any option. "--help" writes the option list to the console only and ends
// the process with exit code 0. Throws Common::Error "Failed to parse command
// line." for an unknown or misspelt option, and an error naming the value for a
// "--data-size" value that is no size.
Options ParseCommandLine(int argc, const char* const* argv);

}  // namespace Hcl
