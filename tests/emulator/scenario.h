#pragma once
// Scenario files: a JSON description of the emulated world: devices, the
// libraries they form, cartridges, device nodes, faults to inject and events
// at a virtual time. A malformed file is reported like bad user input,
// naming the file and the field:
//   "two_drives.json: devices[1].serial: expected a string".
//
// {
//   "devices": [ {"name": "drive0", "kind": "tape" | "changer" | "disk",
//                 "vendor": "...", "product": "...", "revision": "...", "serial": "...",
//                 "naa": "0x5000...",            (an NAA designator in VPD page 83h)
//                 "medium": true,                (a standalone drive holds a blank cartridge unless false)
//                 "senseFormat": "fixed" | "descriptor",
//                 "lacks": ["0xA3"],             (operation codes the device does not have)
//                 "unitAttentions": [{"key": 6, "asc": "0x29", "ascq": 0}],   (pending at the start)
//                 "durations": {"load": 15000, "move": 6000, ...},            (operation_times.h)
//                 "dataRate": 268435456,         (tape drives: bytes per second READ/WRITE stream at)
//                 "autoLoad": false,             (a cartridge put in waits unthreaded for LOAD)
//                 "maxBlockLength": 2097152,     (tape drives: the largest block, READ BLOCK LIMITS)
//                 "hostTransferLimit": 524288,   (tape drives: the most one command carries through the
//                                                 host adapter; st splits a larger read or write of fixed
//                                                 blocks into commands within it and fails a larger
//                                                 command, such as a variable block, with EBUSY)
//                 "commandTimeouts": {"0x19": {"nominal": 600, "recommended": 172800}}} ],  (seconds, RSOC)
//   "libraries": [ {"changer": "library",
//                   "unloadBeforeMove": true,         (a move out of a loaded drive fails 53h/02h until the
//                                                      host unloads it; false: the library unloads it itself)
//                   "reportsDriveIdentifiers": true,  (false: DVCID is ignored, no drive identifier)
//                   "reportsDriveSerials": true,      (false: drive identifiers without the serial number)
//                   "ignoresMoves": false,            (true: MOVE MEDIUM reports success, nothing moves)
//                   "opensImportExportByCommand": false, (a closed I/E element is opened by command)
//                   "operatorTakesExported": false,   (an opened I/E element is emptied and closed at once)
//                   "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 8},
//                   "importExport": {"first": 10, "count": 1},
//                   "drives": {"first": 500, "devices": ["drive0", "drive1"]}} ],
//                  (each range may say which medium kinds its elements take: "accepts": ["data", "cleaning"])
//   "cartridges": [ {"barcode": "E01001L8", "kind": "data" | "cleaning" | "worm" | "diagnostic",
//                    "writeProtected": false, "capacity": 12000000000000, "density": "0x5E",
//                    "mam": true,   (false: no medium auxiliary memory, READ ATTRIBUTE fails)
//                    "mediumType": 0,  (0-7: the code READ ELEMENT STATUS reports instead of the kind's)
//                    "attributes": [{"id": "0x0400", "format": "ascii", "text": "QUORVEX", "length": 8},
//                                   {"id": "0x0220", "format": "binary", "bytes": "00 00 00 01"}],
//                    "contents": [{"blocks": 3, "size": 1024}, {"filemarks": 1}],
//                        (at most 2^24 blocks and filemarks, and no more bytes than the capacity)
//                    "store": "file" | "memory",  (where the tape's bytes are kept; memory for benchmarks)
//                    "at": {"library": "library", "element": 1000} | {"drive": "drive2"}} ],
//   "nodes":   [ {"path": "/dev/st0", "device": "drive0", "openError": "EBUSY"} ],
//                 (/dev/nstN does not rewind on close, /dev/stN does; others are generic nodes)
//   "faults":  [ {"device": "drive0", "opcode": "0x00" | "cdb": "12 01 83 ??", "skip": 0, "times": 1,
//                 and exactly one of
//                 "sense": {"key": 6, "asc": "0x29", "ascq": 0, "format": "fixed"},
//                 "senseBytes": "70 00 06 ...", "status": "0x08", "hostStatus": 3,
//                 "driverStatus": 6, "sgIoErrno": "EIO", "shortTransfer": 36, "delay": 5000,
//                 "replaceReply": "00 01 ...", "vanish": true, "block": true (never completes),
//                 "unitAttention": {"key": 6, "asc": "0x28", "ascq": 0}, "becomingReady": 30000,
//                 and, with hostStatus or driverStatus, "afterEffect": true (the command did run)} ],
//   "tapeFaults": [ {"device": "drive0", "kind": "mediumError" | "earlyWarning" | "changedData",
//                    "block": 7, "times": 0, "byte": -1} ],  (changedData: the byte inverted, negative from the end)
//   "events": [ {"atMs": 60000, "library": "library", "move": {"from": 1000, "to": 10}},
//               {"atMs": 90000, "library": "library",
//                "operator": {"element": 10, "action": "open" | "close" | "insert" | "remove",
//                             "barcode": "E01009L8"}} ]
// }
// Numbers may be JSON integers or "0x" hexadecimal strings. "times" 0 means
// every matching command. Durations and times are virtual milliseconds.
// What the devices fix is checked (scenario_checks.h): INQUIRY's field widths
// (vendor 8, product 16, revision 4, serial 231 printable ASCII characters),
// volume tags of at most 32 graphic characters, densities the drives record,
// node names the drivers make (/dev/sgN, /dev/stN, /dev/nstN, /dev/sdX) bound
// to a device of their kind, one node per path, and a transport element in
// every library. The file is strict JSON: no comments, no trailing commas.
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
