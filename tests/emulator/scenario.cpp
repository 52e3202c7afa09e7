#include "scenario.h"

#include <json/json.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "hex_fixture.h"
#include "support/test_paths.h"

namespace Emulator {
namespace {

struct ErrnoName {
    const char* name;
    int value;
};

constexpr ErrnoName kErrnoNames[] = {
    {"EACCES", EACCES}, {"EAGAIN", EAGAIN}, {"EBUSY", EBUSY},   {"EFAULT", EFAULT},
    {"EINVAL", EINVAL}, {"EIO", EIO},       {"ENODEV", ENODEV}, {"ENOENT", ENOENT},
    {"ENOMEM", ENOMEM}, {"ENXIO", ENXIO},   {"EPERM", EPERM},   {"ETIMEDOUT", ETIMEDOUT},
};

// Reads one JSON document and reports problems with the file and field named.
class Reader {
public:
    explicit Reader(std::string name) : name_(std::move(name)) {}

    [[noreturn]] void Fail(const std::string& field, const std::string& problem) const {
        throw ScenarioError(name_ + ": " + field + ": " + problem);
    }

    void CheckKeys(const Json::Value& object, const std::string& field, const std::set<std::string>& allowed) const {
        if (!object.isObject()) Fail(field, "expected an object");
        for (const std::string& key : object.getMemberNames())
            if (!allowed.count(key)) Fail(field + "." + key, "unknown field");
    }

    const Json::Value& Required(const Json::Value& object, const std::string& key, const std::string& field) const {
        if (!object.isMember(key)) Fail(field + "." + key, "missing");
        return object[key];
    }

    std::string Text(const Json::Value& value, const std::string& field) const {
        if (!value.isString()) Fail(field, "expected a string");
        return value.asString();
    }

    std::uint32_t Number(const Json::Value& value, const std::string& field, std::uint64_t maximum) const {
        std::uint64_t number = 0;
        if (value.isString()) {
            const std::string text = value.asString();
            // Digits only: the library call alone would also take signs and blanks.
            const std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : std::string();
            if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Fail(field, "expected a number or a \"0x\" hexadecimal text, got \"" + text + "\"");
            try {
                number = std::stoull(digits, nullptr, 16);
            } catch (const std::out_of_range&) {
                Fail(field, "value " + text + " is above " + std::to_string(maximum));
            }
        } else if (value.isUInt64()) {
            number = value.asUInt64();
        } else {
            Fail(field, "expected a number");
        }
        if (number > maximum) Fail(field, "value " + std::to_string(number) + " is above " + std::to_string(maximum));
        return static_cast<std::uint32_t>(number);
    }

    bool Flag(const Json::Value& value, const std::string& field) const {
        if (!value.isBool()) Fail(field, "expected true or false");
        return value.asBool();
    }

    int Errno(const Json::Value& value, const std::string& field) const {
        const std::string text = Text(value, field);
        for (const ErrnoName& entry : kErrnoNames)
            if (text == entry.name) return entry.value;
        Fail(field, "unknown errno name \"" + text + "\"");
    }

    std::vector<std::uint8_t> HexBytes(const Json::Value& value, const std::string& field) const {
        std::istringstream words(Text(value, field));
        std::vector<std::uint8_t> bytes;
        std::string word;
        while (words >> word) {
            std::uint8_t byte = 0;
            if (!ParseHexByte(word, byte))
                Fail(field, "expected bytes as two hexadecimal digits each, got \"" + word + "\"");
            bytes.push_back(byte);
        }
        if (bytes.empty()) Fail(field, "no bytes");
        return bytes;
    }

private:
    std::string name_;
};

SenseFormat ParseSenseFormat(const Reader& reader, const Json::Value& value, const std::string& field) {
    const std::string text = reader.Text(value, field);
    if (text == "fixed") return SenseFormat::Fixed;
    if (text == "descriptor") return SenseFormat::Descriptor;
    reader.Fail(field, "expected \"fixed\" or \"descriptor\"");
}

void LoadDevice(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field,
                     {"name", "kind", "vendor", "product", "revision", "serial", "medium", "senseFormat"});
    const std::string name = reader.Text(reader.Required(entry, "name", field), field + ".name");
    if (name.empty()) reader.Fail(field + ".name", "empty");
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
    const auto text = [&](const char* key) {
        return entry.isMember(key) ? reader.Text(entry[key], field + "." + key) : std::string();
    };
    identity.vendor = text("vendor");
    identity.product = text("product");
    identity.revision = text("revision");
    identity.serial = text("serial");
    auto device = host.AddDevice(name, identity);
    if (entry.isMember("medium") && !reader.Flag(entry["medium"], field + ".medium")) device->TakeCartridge();
    if (entry.isMember("senseFormat"))
        device->SetSenseFormat(ParseSenseFormat(reader, entry["senseFormat"], field + ".senseFormat"));
}

std::shared_ptr<EmulatedDevice> NamedDevice(Host& host, const Reader& reader, const Json::Value& value,
                                            const std::string& field) {
    const std::string name = reader.Text(value, field);
    auto device = host.FindDevice(name);
    if (!device) reader.Fail(field, "no device named \"" + name + "\"");
    return device;
}

void LoadNode(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field, {"path", "device", "openError"});
    const std::string path = reader.Text(reader.Required(entry, "path", field), field + ".path");
    if (path.rfind("/dev/", 0) != 0) reader.Fail(field + ".path", "expected a path under /dev/");
    const int openErrno = entry.isMember("openError") ? reader.Errno(entry["openError"], field + ".openError") : 0;
    std::shared_ptr<EmulatedDevice> device;
    if (entry.isMember("device"))
        device = NamedDevice(host, reader, entry["device"], field + ".device");
    else if (openErrno == 0)
        reader.Fail(field + ".device", "missing (a node without a device must fail to open)");
    host.AddNode(path, device, openErrno);
}

FaultAction ParseAction(const Reader& reader, const Json::Value& entry, const std::string& field) {
    static const char* const kActions[] = {"sense",        "senseBytes", "status",       "hostStatus",
                                           "driverStatus", "sgIoErrno",  "shortTransfer"};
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
            "missing an action (sense, senseBytes, status, hostStatus, driverStatus, sgIoErrno or shortTransfer)");

    const std::string key = chosen;
    const std::string at = field + "." + key;
    const Json::Value& value = entry[key];
    FaultAction action;
    if (key == "sense") {
        reader.CheckKeys(value, at, {"key", "asc", "ascq", "format"});
        const SenseCode code{
            static_cast<std::uint8_t>(reader.Number(reader.Required(value, "key", at), at + ".key", 15)),
            static_cast<std::uint8_t>(reader.Number(reader.Required(value, "asc", at), at + ".asc", 255)),
            static_cast<std::uint8_t>(reader.Number(reader.Required(value, "ascq", at), at + ".ascq", 255))};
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
        action.value = static_cast<std::uint32_t>(reader.Errno(value, at));
    } else {
        action.kind = FaultAction::Kind::ShortTransfer;
        action.value = reader.Number(value, at, 0xFFFFFFFF);
    }
    return action;
}

void LoadFault(Host& host, const Reader& reader, const Json::Value& entry, const std::string& field) {
    reader.CheckKeys(entry, field,
                     {"device", "opcode", "skip", "times", "sense", "senseBytes", "status", "hostStatus",
                      "driverStatus", "sgIoErrno", "shortTransfer"});
    auto device = NamedDevice(host, reader, reader.Required(entry, "device", field), field + ".device");
    FaultRule rule;
    if (entry.isMember("opcode"))
        rule.opcode = static_cast<std::uint8_t>(reader.Number(entry["opcode"], field + ".opcode", 255));
    if (entry.isMember("skip")) rule.skip = reader.Number(entry["skip"], field + ".skip", 0xFFFFFFFF);
    if (entry.isMember("times")) rule.times = reader.Number(entry["times"], field + ".times", 0xFFFFFFFF);
    rule.action = ParseAction(reader, entry, field);
    device->AddFault(std::move(rule));
}

template <typename Load>
void LoadList(Host& host, const Reader& reader, const Json::Value& root, const char* key, Load load) {
    if (!root.isMember(key)) return;
    const Json::Value& list = root[key];
    if (!list.isArray()) reader.Fail(key, "expected an array");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
        load(host, reader, list[i], std::string(key) + "[" + std::to_string(i) + "]");
}

}  // namespace

void LoadScenarioText(Host& host, const std::string& text, const std::string& name) {
    const Reader reader(name);
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::string problems;
    std::istringstream stream(text);
    if (!Json::parseFromStream(builder, stream, &root, &problems))
        throw ScenarioError(name + ": not valid JSON: " + problems);
    reader.CheckKeys(root, "(top level)", {"devices", "nodes", "faults"});
    host.Reset();
    LoadList(host, reader, root, "devices", LoadDevice);
    LoadList(host, reader, root, "nodes", LoadNode);
    LoadList(host, reader, root, "faults", LoadFault);
}

void LoadScenario(Host& host, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ScenarioError(path + ": cannot be opened");
    std::ostringstream text;
    text << file.rdbuf();
    const std::size_t slash = path.find_last_of('/');
    LoadScenarioText(host, text.str(), slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string ScenarioPath(const std::string& fileName) {
    return TestPaths::SourceDir() + "/tests/fixtures/scsi/" + fileName;
}

}  // namespace Emulator
