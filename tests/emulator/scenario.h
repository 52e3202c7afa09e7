#pragma once
// Scenario files: a small JSON description of the emulated host's devices,
// their nodes and the faults to inject. A malformed file is reported like bad
// user input, naming the file and the field:
//   "two_drives.json: devices[1].serial: expected a string".
//
// {
//   "devices": [ {"name": "drive0", "kind": "tape" | "changer" | "disk",
//                 "vendor": "...", "product": "...", "revision": "...", "serial": "...",
//                 "medium": true, "senseFormat": "fixed" | "descriptor"} ],
//   "nodes":   [ {"path": "/dev/st0", "device": "drive0", "openError": "EBUSY"} ],
//   "faults":  [ {"device": "drive0", "opcode": "0x00", "skip": 0, "times": 1,
//                 and exactly one of
//                 "sense": {"key": 6, "asc": "0x29", "ascq": 0, "format": "fixed"},
//                 "senseBytes": "70 00 06 ...", "status": "0x08", "hostStatus": 3,
//                 "driverStatus": 6, "sgIoErrno": "EIO", "shortTransfer": 36} ]
// }
// Numbers may be JSON integers or "0x" hexadecimal strings. "times" 0 means
// every matching command.
#include <stdexcept>
#include <string>

#include "emulated_host.h"

namespace Emulator {

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Resets the host and builds what the file describes. Throws ScenarioError.
void LoadScenario(Host& host, const std::string& path);
// The same from JSON text; `name` stands for the file in error texts.
void LoadScenarioText(Host& host, const std::string& text, const std::string& name);

// The scenario file of that name under tests/fixtures/scsi.
std::string ScenarioPath(const std::string& fileName);

}  // namespace Emulator
