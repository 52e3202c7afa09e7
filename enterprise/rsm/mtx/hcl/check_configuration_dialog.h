#pragma once
// The dialog between start-up and testing: lists the devices, lets the user
// choose them by number and asks per device which tests to run.
#include <vector>

#include "enterprise/rsm/mtx/hcl/options.h"
#include "enterprise/rsm/mtx/hcl/check_settings.h"

namespace Mtx {
class Computer;
}

namespace Hcl {

// One plan per device that has something chosen, in device list order. Empty
// when no device was found (after "No tape devices has been found.") or when
// the choice matched no device. "--check-all-devices" skips the list and the
// number question; "--silent" skips every line and question of the dialog.
std::vector<DeviceTestSettings> ConfigureTests(Mtx::Computer* computer, const Options& options);

// The drive part of the option defaults, changed by the user's answers unless
// the run is silent.
DriveTestSettings ConfigureDriveTests(const Options& options);

}  // namespace Hcl
