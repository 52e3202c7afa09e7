/*
 * Builds the emulated world from a strict JSON scenario. Comments are refused by a scan of their
 * own before the JSON reader parses the text. Then the top-level keys are checked, the host is
 * reset, and the sections are loaded in a fixed order: devices first, because every later section
 * finds its device by name through NamedDevice. Each entry's keys are checked against a fixed
 * list. Every error names the file and the field path, such as "devices[1].serial". Each check
 * calls reader.Fail and then uses the value as if it passed, so Fail must leave by throwing.
 */
#include "scenario.h"

#include <json/json.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "hex_fixture.h"
#include "scenario_checks.h"
#include "scenario_reader.h"
#include "ssc_state.h"
#include "st_driver.h"
#include "support/test_paths.h"

namespace Emulator {
namespace {

// What a tape drive, and the host adapter in front of it, let one command carry.
void LoadTransferLimits(const Reader& reader, EmulatedDevice& device, const Json::Value& entry, const std::string& field) {
    // Gives nullopt for an absent key. A present key fails on any device but a tape drive, and
    // also when it is zero or above `maximum`.
    const auto bytes = [&](const char* key, std::uint32_t maximum) -> std::optional<std::uint32_t> {
        if (!entry.isMember(key)) return std::nullopt;
        const std::string at = field + "." + key;
        if (device.Identity().kind != DeviceKind::TapeDrive) reader.Fail(at, "only a tape drive has it");
        const std::uint32_t value = reader.Number(entry[key], at, maximum);
        if (value == 0) reader.Fail(at, "at least one byte");
        return value;
    };
    // READ BLOCK LIMITS carries the maximum in three bytes.
    if (const auto length = bytes("maxBlockLength", 0xFFFFFF)) DriveState(device).maximumBlockLength = *length;
    // The host transfer limit goes to the st driver in front of the device rather than to the
    // drive state. It may use the full 32 bits.
    if (const auto limit = bytes("hostTransferLimit", 0xFFFFFFFF)) TapeDriverOf(device).SetTransferLimit(*limit);
}

// The key list here has to match the fields read below, because CheckKeys refuses any key not
// named in it.
void LoadDevice(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field,
                     {"name", "kind", "vendor", "product", "revision", "serial", "naa", "medium", "senseFormat",
                      "lacks", "unitAttentions", "durations", "dataRate", "autoLoad", "commandTimeouts",
                      "maxBlockLength", "hostTransferLimit"});
    const std::string name = reader.Text(reader.Required(entry, "name", field), field + ".name");
    if (name.empty()) reader.Fail(field + ".name", "empty");
    // Only devices listed earlier are known to the host at this point, so the second of two
    // entries with the same name is the one refused.
    if (host.FindDevice(name)) reader.Fail(field + ".name", "device \"" + name + "\" is described twice");
    DeviceIdentity identity;
    const std::string kind = reader.Text(reader.Required(entry, "kind", field), field + ".kind");
    if (kind == "tape")
        identity.kind = DeviceKind::TapeDrive;
    else if (kind == "changer")
        identity.kind = DeviceKind::MediumChanger;
    else if (kind == "disk")
        identity.kind = DeviceKind::Disk;
    else
        reader.Fail(field + ".kind", "expected \"tape\", \"changer\" or \"disk\"");
    // An absent identity field becomes an empty string. A present one is checked against its
    // INQUIRY width by IdentityText.
    const auto text = [&](const char* key, std::size_t width) {
        return entry.isMember(key) ? IdentityText(reader, entry[key], field + "." + key, width) : std::string();
    };
    identity.vendor = text("vendor", 8);
    identity.product = text("product", 16);
    identity.revision = text("revision", 4);
    identity.serial = text("serial", kMaxSerialLength);
    if (entry.isMember("naa")) identity.naa = reader.Number64(entry["naa"], field + ".naa", ~std::uint64_t{0});
    // The device exists from here on, so each setting below is applied to the device the host
    // already holds.
    auto device = host.AddDevice(name, identity);
    // Only an explicit false takes the cartridge out. An absent field or true leaves whatever the
    // device was given when it was added.
    if (entry.isMember("medium") && !reader.Flag(entry["medium"], field + ".medium")) device->TakeCartridge();
    if (entry.isMember("senseFormat"))
        device->SetSenseFormat(ParseSenseFormat(reader, entry["senseFormat"], field + ".senseFormat"));
    // Lacks are applied before commandTimeouts, so a timeout for an opcode listed here fails the
    // Supports check below.
    LoadList(host, reader, entry, "lacks", [&](Host&, const Reader&, const Json::Value& value, const std::string& at) {
        device->Lack(static_cast<std::uint8_t>(reader.Number(value, field + "." + at, 255)));
    });
    LoadList(host, reader, entry, "unitAttentions",
             [&](Host&, const Reader&, const Json::Value& value, const std::string& at) {
                 reader.CheckKeys(value, field + "." + at, {"key", "asc", "ascq"});
                 device->RaiseUnitAttention(ParseSenseCode(reader, value, field + "." + at));
             });
    if (entry.isMember("dataRate")) {
        // The rate is capped at the largest value that can be multiplied by 1000 within 64 bits.
        const std::uint64_t rate = reader.Number64(entry["dataRate"], field + ".dataRate", ~std::uint64_t{0} / 1000);
        if (rate == 0) reader.Fail(field + ".dataRate", "a drive moves at least one byte per second");
        device->SetDataRate(rate);
    }
    if (entry.isMember("autoLoad")) device->SetAutoLoad(reader.Flag(entry["autoLoad"], field + ".autoLoad"));
    LoadTransferLimits(reader, *device, entry, field);
    if (entry.isMember("commandTimeouts")) {
        const Json::Value& timeouts = entry["commandTimeouts"];
        const std::string at = field + ".commandTimeouts";
        if (!timeouts.isObject()) reader.Fail(at, "expected an object");
        for (const std::string& key : timeouts.getMemberNames()) {
            const std::string where = at + "." + key;
            // Object member names are plain strings, so each key is wrapped as a JSON value and
            // read like any number. "0x19" becomes opcode 25.
            const auto opcode = static_cast<std::uint8_t>(reader.Number(Json::Value(key), where, 255));
            if (!device->Supports(opcode)) reader.Fail(where, "the device has no such command");
            reader.CheckKeys(timeouts[key], where, {"nominal", "recommended"});
            // Both timeouts are required and each may use 32 bits. The header documents them as
            // seconds.
            device->SetCommandTimeouts(
                opcode, reader.Number(reader.Required(timeouts[key], "nominal", where), where + ".nominal", 0xFFFFFFFF),
                reader.Number(reader.Required(timeouts[key], "recommended", where), where + ".recommended", 0xFFFFFFFF));
        }
    }
    if (entry.isMember("durations")) {
        const Json::Value& durations = entry["durations"];
        const std::string at = field + ".durations";
        if (!durations.isObject()) reader.Fail(at, "expected an object");
        for (const std::string& key : durations.getMemberNames()) {
            // Keys must be names from kOperationTimes, such as "load". An unknown name fails
            // before the dereference on the next line.
            const auto operation = OperationNamed(key);
            if (!operation) reader.Fail(at + "." + key, "unknown operation");
            device->SetDurationMs(*operation, reader.Number(durations[key], at + "." + key, 0xFFFFFFFF));
        }
    }
}

void LoadNode(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field, {"path", "device", "openError"});
    const std::string path = reader.Text(reader.Required(entry, "path", field), field + ".path");
    // rfind with position 0 only matches at the start, so this is a prefix test for "/dev/".
    if (path.rfind("/dev/", 0) != 0) reader.Fail(field + ".path", "expected a path under /dev/");
    if (host.HasNode(path)) reader.Fail(field + ".path", "\"" + path + "\" is described twice");
    // With no openError the errno is 0, and then a device is required, because a node without a
    // device could only fail to open.
    const int openErrno = entry.isMember("openError") ? reader.Errno(entry["openError"], field + ".openError") : 0;
    std::shared_ptr<EmulatedDevice> device;
    if (entry.isMember("device"))
        device = NamedDevice(host, reader, entry["device"], field + ".device");
    else if (openErrno == 0)
        reader.Fail(field + ".device", "missing (a node without a device must fail to open)");
    // The device pointer is null for a node that only fails to open, and CheckNode is handed that
    // null pointer.
    host.AddNode(path, device, openErrno, CheckNode(reader, path, device.get(), field));
}

FaultAction ParseAction(const Reader& reader, const Json::Value& entry, const std::string& field) {
    static const char* const kActions[] = {"sense",         "senseBytes", "status",       "hostStatus",
                                           "driverStatus",  "sgIoErrno",  "shortTransfer", "delay",
                                           "replaceReply",  "vanish",     "unitAttention", "becomingReady",
                                           "block",         "signal"};
    // Every action key is scanned, so two of them fail even when both are valid. With "status" and
    // "delay", the failure is at field.delay and names "status", the first in list order.
    const char* chosen = nullptr;
    for (const char* key : kActions) {
        if (!entry.isMember(key)) continue;
        if (chosen)
            reader.Fail(field + "." + key, std::string("only one action per fault, \"") + chosen + "\" is given");
        chosen = key;
    }
    if (!chosen)
        reader.Fail(
            field,
            "missing an action (sense, senseBytes, status, hostStatus, driverStatus, sgIoErrno, shortTransfer, "
            "delay, replaceReply, vanish, unitAttention, becomingReady, block or signal)");

    const std::string key = chosen;
    const std::string at = field + "." + key;
    const Json::Value& value = entry[key];
    FaultAction action;
    // "sense" and "senseBytes" fill only senseBytes and leave action.kind at its default, so the
    // device sees both as the same kind of fault. "sense" builds the bytes in fixed format unless
    // "format" says otherwise.
    if (key == "sense") {
        reader.CheckKeys(value, at, {"key", "asc", "ascq", "format"});
        const SenseCode code = ParseSenseCode(reader, value, at);
        const SenseFormat format =
            value.isMember("format") ? ParseSenseFormat(reader, value["format"], at + ".format") : SenseFormat::Fixed;
        action.senseBytes = BuildSenseBytes(SenseError(code), format);
    } else if (key == "senseBytes") {
        action.senseBytes = reader.HexBytes(value, at);
    } else if (key == "status") {
        action.kind = FaultAction::Kind::Status;
        action.value = reader.Number(value, at, 255);
    } else if (key == "hostStatus") {
        action.kind = FaultAction::Kind::HostStatus;
        action.value = reader.Number(value, at, 0xFFFF);
    } else if (key == "driverStatus") {
        action.kind = FaultAction::Kind::DriverStatus;
        action.value = reader.Number(value, at, 0xFFFF);
    } else if (key == "sgIoErrno") {
        action.kind = FaultAction::Kind::TransportErrno;
        // An errno given by name is parsed by reader.Errno and stored as the action's unsigned
        // value.
        action.value = static_cast<std::uint32_t>(reader.Errno(value, at));
    } else if (key == "shortTransfer") {
        action.kind = FaultAction::Kind::ShortTransfer;
        action.value = reader.Number(value, at, 0xFFFFFFFF);
    } else if (key == "delay") {
        action.kind = FaultAction::Kind::Delay;
        action.value = reader.Number(value, at, 0xFFFFFFFF);
    } else if (key == "replaceReply") {
        action.kind = FaultAction::Kind::ReplaceReply;
        action.senseBytes = reader.HexBytes(value, at);
    } else if (key == "vanish") {
        action.kind = FaultAction::Kind::Vanish;
        // Only true is accepted here. The field's presence already selects the action, so false is
        // refused instead of being silently ignored.
        if (!reader.Flag(value, at)) reader.Fail(at, "expected true (leave the field out for no vanishing)");
    } else if (key == "block") {
        action.kind = FaultAction::Kind::Block;
        if (!reader.Flag(value, at)) reader.Fail(at, "expected true (leave the field out for no blocking)");
    } else if (key == "signal") {
        action.kind = FaultAction::Kind::Signal;
        // The signal number is bounded by Number to at most 64 and then checked here to be at
        // least 1.
        action.value = reader.Number(value, at, 64);
        if (action.value == 0) reader.Fail(at, "expected a signal number from 1 to 64");
    } else if (key == "unitAttention") {
        action.kind = FaultAction::Kind::UnitAttention;
        reader.CheckKeys(value, at, {"key", "asc", "ascq"});
        action.sense = ParseSenseCode(reader, value, at);
    } else {
        action.kind = FaultAction::Kind::BecomingReady;
        action.value = reader.Number(value, at, 0xFFFFFFFF);
    }
    // This is checked after the kind is set, so an "afterEffect" next to any other action fails,
    // even when its value is false.
    if (entry.isMember("afterEffect")) {
        action.afterEffect = reader.Flag(entry["afterEffect"], field + ".afterEffect");
        if (action.kind != FaultAction::Kind::HostStatus && action.kind != FaultAction::Kind::DriverStatus)
            reader.Fail(field + ".afterEffect", "only a hostStatus or driverStatus fault can come after the effect");
    }
    return action;
}

// "12 01 83 ?? ff": the leading CDB bytes, "??" for a byte that may be anything.
CdbPattern ParseCdbPattern(const Reader& reader, const Json::Value& value, const std::string& field) {
    std::istringstream words(reader.Text(value, field));
    CdbPattern pattern;
    std::string word;
    while (words >> word) {
        std::uint8_t byte = 0;
        const bool any = word == "??";
        if (!any && !ParseHexByte(word, byte))
            reader.Fail(field, "expected bytes as two hexadecimal digits or \"??\", got \"" + word + "\"");
        pattern.value.push_back(byte);
        pattern.mask.push_back(any ? 0x00 : 0xFF);
    }
    if (pattern.value.empty() || pattern.value.size() > 16) reader.Fail(field, "expected 1 to 16 bytes");
    return pattern;
}

// The action keys sit beside the rule's own keys in the same object, so ParseAction reads the same
// entry. Opcode and cdb are both optional.
void LoadFault(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field,
                     {"device", "opcode", "cdb", "skip", "times", "sense", "senseBytes", "status", "hostStatus",
                      "driverStatus", "sgIoErrno", "shortTransfer", "delay", "replaceReply", "vanish",
                      "unitAttention", "becomingReady", "block", "signal", "afterEffect"});
    auto device = NamedDevice(host, reader, reader.Required(entry, "device", field), field + ".device");
    FaultRule rule;
    if (entry.isMember("opcode"))
        rule.opcode = static_cast<std::uint8_t>(reader.Number(entry["opcode"], field + ".opcode", 255));
    if (entry.isMember("cdb")) rule.pattern = ParseCdbPattern(reader, entry["cdb"], field + ".cdb");
    if (entry.isMember("skip")) rule.skip = reader.Number(entry["skip"], field + ".skip", 0xFFFFFFFF);
    if (entry.isMember("times")) rule.times = reader.Number(entry["times"], field + ".times", 0xFFFFFFFF);
    rule.action = ParseAction(reader, entry, field);
    // Each rule is appended to its device in file order.
    device->AddFault(std::move(rule));
}

// JSON has no comments, but the JSON reader passes over some even when told
// not to. A slash can stand only inside a string.
void RefuseComments(const std::string& text, const std::string& name) {
    bool inString = false;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string
            // and an escaped slash is not taken for a comment.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '/') {
            throw ScenarioError(name + ": not valid JSON: * Line " + std::to_string(line) +
                                ": a comment (JSON has none)");
        }
    }
}

}  // namespace

void LoadScenarioText(Host& host, const std::string& text, const std::string& name) {
    const Reader reader(name);
    Json::Value root;
    // Strict JSON: no comments, no trailing commas, no keys given twice.
    Json::CharReaderBuilder builder;
    // strictMode alone still allows trailing commas here, so they are turned off explicitly.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["allowTrailingCommas"] = false;
    std::string problems;
    std::istringstream stream(text);
    // The comment scan runs before parsing, because the reader would otherwise pass over some
    // comments and the text would be accepted.
    RefuseComments(text, name);
    try {
        if (!Json::parseFromStream(builder, stream, &root, &problems))
            throw ScenarioError(name + ": not valid JSON: " + problems);
    } catch (const Json::Exception& error) {
        // The reader throws rather than reports some problems (nesting too deep).
        throw ScenarioError(name + ": not valid JSON: " + error.what());
    }
    // Everything up to this point fails before host.Reset, so bad JSON or an unknown top-level key
    // leaves the previous world untouched. A failure in a later section leaves the world partly
    // built.
    reader.CheckKeys(root, "(top level)",
                     {"devices", "libraries", "cartridges", "nodes", "faults", "tapeFaults", "events"});
    host.Reset();
    // Devices come first and events last. Each later section looks up names that earlier sections
    // define.
    LoadList(host, reader, root, "devices", LoadDevice);
    LoadLibraries(host, reader, root);
    LoadCartridges(host, reader, root);
    LoadList(host, reader, root, "nodes", LoadNode);
    LoadList(host, reader, root, "faults", LoadFault);
    LoadTapeFaults(host, reader, root);
    LoadEvents(host, reader, root);
}

void LoadScenario(Host& host, const std::string& path) {
    // The file is read whole in binary mode, so the text reaches the parser byte for byte.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ScenarioError(path + ": cannot be opened");
    std::ostringstream text;
    text << file.rdbuf();
    // Error texts name the file by the part after the last slash. A path without a slash is used
    // whole.
    const std::size_t slash = path.find_last_of('/');
    LoadScenarioText(host, text.str(), slash == std::string::npos ? path : path.substr(slash + 1));
}

// Fails at `field` when no device was loaded under that name. Otherwise the host's shared pointer
// is returned.
std::shared_ptr<EmulatedDevice> NamedDevice(Host& host, const Reader& reader, const Json::Value& value,
                                            const std::string& field) {
    const std::string name = reader.Text(value, field);
    auto device = host.FindDevice(name);
    if (!device) reader.Fail(field, "no device named \"" + name + "\"");
    return device;
}

std::string ScenarioPath(const std::string& fileName) {
    // Only builds the path under the source tree and does not check that the file exists.
    // LoadScenario reports a missing file.
    return TestPaths::SourceDir() + "/tests/fixtures/scsi/" + fileName;
}

}  // namespace Emulator
