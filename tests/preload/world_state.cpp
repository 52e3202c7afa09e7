/*
 * Writes the emulated host's world to a JSON state file and lays it back over a freshly built
 * scenario. Cartridges are named by their index in the list AllCartridges builds, so saving and
 * loading must build that list in the same order. Each tape's bytes go to a file named from the
 * state path and that index. Loading expects the scenario to have built the same devices,
 * libraries and number of cartridges; anything that does not match fails through StateReader.
 */
#include "world_state.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cartridge.h"
#include "library.h"
#include "state_reader.h"
#include "tape_state.h"

namespace ToolAdapter {
namespace {

using Emulator::Cartridge;
using Emulator::EmulatedDevice;
using Emulator::Host;
using Emulator::SenseCode;

Json::Value CodeValue(const SenseCode& code) {
    Json::Value value(Json::arrayValue);
    value.append(code.key);
    value.append(code.asc);
    value.append(code.ascq);
    return value;
}

Json::Int64 IndexOf(const std::map<const Cartridge*, std::size_t>& indexes, const std::shared_ptr<Cartridge>& cartridge) {
    // An empty slot gives -1. A cartridge missing from the map makes at() throw std::out_of_range,
    // so every cartridge a device or element holds must be in the world list.
    if (!cartridge) return kNoIndex;
    return static_cast<Json::Int64>(indexes.at(cartridge.get()));
}

// --- Devices -----------------------------------------------------------------

Json::Value DeviceValue(EmulatedDevice& device, const std::map<const Cartridge*, std::size_t>& indexes) {
    const Emulator::UnitState& state = device.State();
    Json::Value value;
    Json::Value attentions(Json::arrayValue);
    for (const SenseCode& code : state.unitAttentions) attentions.append(CodeValue(code));
    value["unitAttentions"] = attentions;
    if (state.operation) {
        // What the operation does when it ends is code, not data: an operation
        // carried into the next run only keeps the device busy until its end.
        Json::Value operation;
        operation["notReady"] = CodeValue(state.operation->notReady);
        operation["startMs"] = static_cast<Json::UInt64>(state.operation->startMs);
        operation["endMs"] = static_cast<Json::UInt64>(state.operation->endMs);
        value["operation"] = operation;
    }
    value["becomingReadyUntilMs"] = static_cast<Json::UInt64>(state.becomingReadyUntilMs);
    // The cartridge is saved as an index, not by value, so a cartridge seen from several places is
    // still one tape in the file.
    value["cartridge"] = IndexOf(indexes, state.medium.cartridge);
    value["threaded"] = state.medium.threaded;
    value["preventRemoval"] = state.preventRemoval;
    // Only a device with tape state gets a drive section, and LoadDevice skips the section when it
    // is absent.
    if (state.ssc) value["drive"] = DriveValue(device);
    return value;
}

void LoadDevice(const StateReader& reader, EmulatedDevice& device, const Json::Value& value,
                const std::vector<std::shared_ptr<Cartridge>>& cartridges, const std::string& field) {
    Emulator::UnitState& state = device.State();
    // The attentions are replaced, not appended to, so any the scenario queued while the clock
    // advanced do not pile up on top of the saved ones.
    state.unitAttentions.clear();
    const Json::Value& attentions = reader.List(value, "unitAttentions", field);
    for (Json::ArrayIndex i = 0; i < attentions.size(); ++i)
        state.unitAttentions.push_back(
            reader.Code(attentions[i], field + ".unitAttentions[" + std::to_string(i) + "]"));
    state.operation.reset();
    if (value.isMember("operation")) {
        const std::string at = field + ".operation";
        const Json::Value& operation = value["operation"];
        // The last member is null because no end action is saved.
        state.operation = Emulator::OperationInProgress{reader.Code(reader.Member(operation, "notReady", at), at + ".notReady"),
                                                        reader.Number(operation, "startMs", at),
                                                        reader.Number(operation, "endMs", at), nullptr};
    }
    state.becomingReadyUntilMs = reader.Number(value, "becomingReadyUntilMs", field);
    const auto cartridge = reader.Index(value, "cartridge", field, cartridges.size());
    // An index of -1 empties the slot; any other value has already been checked against the size
    // of the world list.
    state.medium.cartridge = cartridge ? cartridges[*cartridge] : nullptr;
    state.medium.threaded = reader.Flag(value, "threaded", field);
    state.preventRemoval = reader.Flag(value, "preventRemoval", field);
    if (value.isMember("drive")) LoadDrive(reader, device, value["drive"], field + ".drive");
}

// --- Libraries ---------------------------------------------------------------

Json::Value LibraryValue(const Emulator::Library& library, const std::map<const Cartridge*, std::size_t>& indexes) {
    Json::Value elements(Json::arrayValue);
    for (const Emulator::Element& element : library.Elements()) {
        Json::Value entry;
        entry["address"] = element.address;
        // A drive's cartridge is the drive's, saved with the drive.
        entry["cartridge"] = element.drive ? kNoIndex : IndexOf(indexes, element.cartridge);
        // An element with no recorded source is written as -1.
        entry["sourceAddress"] = element.sourceAddress ? Json::Int64{*element.sourceAddress} : kNoIndex;
        entry["accessible"] = element.accessible;
        entry["placedByOperator"] = element.placedByOperator;
        elements.append(entry);
    }
    return elements;
}

void LoadLibrary(const StateReader& reader, Emulator::Library& library, const Json::Value& elements,
                 const std::vector<std::shared_ptr<Cartridge>>& cartridges, const std::string& field) {
    if (!elements.isArray()) reader.Fail(field, "expected an array");
    for (Json::ArrayIndex i = 0; i < elements.size(); ++i) {
        const std::string at = field + "[" + std::to_string(i) + "]";
        const Json::Value& entry = elements[i];
        const std::uint64_t address = reader.Number(entry, "address", at);
        // An address above 0xFFFF cannot name an element, so it fails as unknown instead of being
        // truncated into another element's address.
        Emulator::Element* element = address <= 0xFFFF ? library.Find(static_cast<std::uint16_t>(address)) : nullptr;
        if (!element) reader.Fail(at + ".address", "no such element in the scenario's library");
        const auto cartridge = reader.Index(entry, "cartridge", at, cartridges.size());
        // The index is read and checked even for a drive element, but that element's cartridge is
        // left to the drive's own device entry.
        if (!element->drive) element->cartridge = cartridge ? cartridges[*cartridge] : nullptr;
        // The bound 0x10000 admits 0 to 65535, so the cast that follows cannot truncate.
        const auto source = reader.Index(entry, "sourceAddress", at, 0x10000);
        element->sourceAddress = source ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*source)) : std::nullopt;
        element->accessible = reader.Flag(entry, "accessible", at);
        element->placedByOperator = reader.Flag(entry, "placedByOperator", at);
    }
}

std::string TapeFile(const std::string& statePath, std::size_t index) {
    // State path "run.json" and index 2 give "run.json.tape2".
    return statePath + ".tape" + std::to_string(index);
}

// Every cartridge of the world: the scenario's, then those the devices made
// for themselves (a standalone drive's blank tape), in the devices' order.
std::vector<std::shared_ptr<Cartridge>> AllCartridges(const Host& host) {
    // The scenario's cartridges come first, so their indexes do not depend on what the devices
    // hold.
    std::vector<std::shared_ptr<Cartridge>> all = host.Cartridges();
    for (const auto& [name, device] : host.Devices()) {
        const auto& held = device->State().medium.cartridge;
        // The search keeps a cartridge already in the list from being listed, and so saved, twice.
        if (held && std::find(all.begin(), all.end(), held) == all.end()) all.push_back(held);
    }
    return all;
}

}  // namespace

void SaveWorldState(Host& host, const std::string& path) {
    std::map<const Cartridge*, std::size_t> indexes;
    const auto cartridges = AllCartridges(host);
    for (std::size_t i = 0; i < cartridges.size(); ++i) indexes[cartridges[i].get()] = i;

    Json::Value root;
    root["clockMs"] = static_cast<Json::UInt64>(host.Clock().NowMs());
    Json::Value tapes(Json::arrayValue);
    for (std::size_t i = 0; i < cartridges.size(); ++i)
        tapes.append(cartridges[i]->medium ? TapeValue(*cartridges[i], TapeFile(path, i)) : Json::Value());
    root["tapes"] = tapes;
    Json::Value devices(Json::objectValue);
    Json::Value libraries(Json::objectValue);
    for (const auto& [name, device] : host.Devices()) {
        devices[name] = DeviceValue(*device, indexes);
        // Only a device that the host also knows as a library gets a library entry, under the same
        // name.
        if (const auto library = host.FindLibrary(name)) libraries[name] = LibraryValue(*library, indexes);
    }
    root["devices"] = devices;
    root["libraries"] = libraries;

    // Replaced whole, so a program that dies while saving leaves the last state.
    const std::string next = path + ".new";
    {
        // The stream is flushed and closed when the block ends, before the rename.
        std::ofstream file(next, std::ios::binary | std::ios::trunc);
        file << Json::writeString(Json::StreamWriterBuilder(), root);
        if (!file.flush()) throw WorldStateError(next + ": cannot be written");
    }
    if (std::rename(next.c_str(), path.c_str()) != 0) throw WorldStateError(path + ": cannot be replaced");
}

void LoadWorldState(Host& host, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A state file that cannot be opened counts as no state at all: the run starts from the
    // scenario alone.
    if (!file) return;
    const std::size_t slash = path.find_last_of('/');
    // Messages name only the file, without its directory: "/tmp/x/state.json" is reported as
    // "state.json".
    const StateReader reader(slash == std::string::npos ? path : path.substr(slash + 1));
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string problems;
    if (!Json::parseFromStream(builder, file, &root, &problems)) reader.Fail("(top level)", "not valid JSON: " + problems);

    // The clock first: events the scenario schedules run again on the way,
    // and what follows lays the state they had led to over their effects.
    const std::uint64_t nowMs = reader.Number(root, "clockMs", "(top level)");
    // The clock only moves forward: a saved time of 5000 ms against a scenario at 1200 ms advances
    // it by 3800 ms, while a saved time earlier than the scenario's leaves it where it is.
    if (nowMs > host.Clock().NowMs()) host.Clock().Advance(nowMs - host.Clock().NowMs());

    const auto cartridges = AllCartridges(host);
    const Json::Value& tapes = reader.List(root, "tapes", "(top level)");
    // Index i in the file must be the same cartridge as index i in the scenario's list, so a
    // different count means the file belongs to another scenario.
    if (tapes.size() != cartridges.size())
        reader.Fail("tapes", "has " + std::to_string(tapes.size()) + " entries, the world " +
                                 std::to_string(cartridges.size()) + " cartridges");
    for (Json::ArrayIndex i = 0; i < tapes.size(); ++i)
        if (!tapes[i].isNull())
            LoadTape(reader, *cartridges[i], tapes[i], TapeFile(path, i), "tapes[" + std::to_string(i) + "]");

    const Json::Value& devices = reader.Member(root, "devices", "(top level)");
    // Devices the file does not name keep the state the scenario gave them; a name the scenario
    // lacks fails.
    for (const std::string& name : devices.getMemberNames()) {
        const auto device = host.FindDevice(name);
        if (!device) reader.Fail("devices." + name, "no such device in the scenario");
        LoadDevice(reader, *device, devices[name], cartridges, "devices." + name);
    }
    const Json::Value& libraries = reader.Member(root, "libraries", "(top level)");
    for (const std::string& name : libraries.getMemberNames()) {
        const auto library = host.FindLibrary(name);
        // Libraries follow devices, and they also resolve cartridges by index in the same world
        // list.
        if (!library) reader.Fail("libraries." + name, "no such library in the scenario");
        LoadLibrary(reader, *library, libraries[name], cartridges, "libraries." + name);
    }
}

}  // namespace ToolAdapter
