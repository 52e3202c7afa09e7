#pragma once
// Loading the device configuration file "tape_devices.xml".
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/utils.h"

class i_file;

namespace Rsm {

// Reads `file` (text or binary XML, positioned at its start; the caller keeps
// it) into a new configuration. MTX operations files named by `file`
// attributes are opened in the configuration folder under `appDataPath`.
// Raises Common::Error on the first failure; nothing partial is returned.
DevicesConfiguration LoadConfiguration(i_file& file,
                                       const AppDataPathSource& appDataPath = GetAppDataPath);

}  // namespace Rsm
