#include "tape_state.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "ssc_state.h"
#include "st_driver.h"
#include "tape_medium.h"

namespace ToolAdapter {
namespace {

using Emulator::Cartridge;

// A tape kept in an anonymous store moves into the file beside the state, so
// that the next run finds its bytes; from then on the tape is kept there.
void MoveTapeToFile(Cartridge& cartridge, const std::string& file) { cartridge.medium->KeepIn(file); }

}  // namespace

Json::Value TapeValue(Cartridge& cartridge, const std::string& file) {
    if (cartridge.medium->Properties().storePath != file) MoveTapeToFile(cartridge, file);
    const Emulator::TapeMedium& medium = *cartridge.medium;
    const Emulator::TapeMediumProperties& properties = medium.Properties();
    Json::Value tape;
    tape["capacityBytes"] = static_cast<Json::UInt64>(properties.capacityBytes);
    tape["earlyWarningBytes"] = static_cast<Json::UInt64>(properties.earlyWarningBytes);
    tape["position"] = static_cast<Json::UInt64>(medium.Position());
    Json::Value objects(Json::arrayValue);
    for (const Emulator::TapeObject& object : medium.Objects()) {
        Json::Value entry(Json::arrayValue);
        entry.append(object.kind == Emulator::TapeObjectKind::Block ? 0 : 1);
        entry.append(object.length);
        entry.append(static_cast<Json::UInt64>(object.offset));
        objects.append(entry);
    }
    tape["objects"] = objects;
    return tape;
}

void LoadTape(const StateReader& reader, Cartridge& cartridge, const Json::Value& tape, const std::string& file,
              const std::string& field) {
    Emulator::TapeMediumProperties properties;
    properties.capacityBytes = reader.Number(tape, "capacityBytes", field);
    properties.earlyWarningBytes = reader.Number(tape, "earlyWarningBytes", field);
    properties.storePath = file;

    std::vector<Emulator::TapeObject> objects;
    const Json::Value& list = reader.List(tape, "objects", field);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        const std::string at = field + ".objects[" + std::to_string(i) + "]";
        if (!entry.isArray() || entry.size() != 3 || !entry[0].isUInt() || entry[0].asUInt() > 1 ||
            !entry[1].isUInt() || !entry[2].isUInt64())
            reader.Fail(at, "expected [0 (block) or 1 (filemark), length, offset]");
        objects.push_back(Emulator::TapeObject{
            entry[0].asUInt() == 0 ? Emulator::TapeObjectKind::Block : Emulator::TapeObjectKind::Filemark,
            entry[1].asUInt(), entry[2].asUInt64()});
    }
    const std::uint64_t position = reader.Number(tape, "position", field);
    if (position > objects.size()) reader.Fail(field + ".position", "past the end of data");

    auto medium = std::make_shared<Emulator::TapeMedium>(properties);
    medium->Restore(std::move(objects), position);
    cartridge.medium = std::move(medium);
}

Json::Value DriveValue(const Emulator::EmulatedDevice& drive) {
    const Emulator::SscState& ssc = Emulator::DriveState(drive);
    Json::Value value;
    value["blockLength"] = ssc.blockLength;
    value["densityCode"] = ssc.densityCode;
    value["compression"] = ssc.compression;
    value["bufferedMode"] = ssc.bufferedMode;
    if (ssc.driver) {
        // The tape driver's numbers live in the kernel between opens.
        const Emulator::TapeDriver::Session session = ssc.driver->SavedSession();
        Json::Value driver;
        driver["open"] = session.open;
        driver["fileNumber"] = session.fileNumber;
        driver["blockNumber"] = session.blockNumber;
        driver["partition"] = session.partition;
        driver["eof"] = session.eof;
        driver["options"] = session.options;
        value["driver"] = driver;
    }
    return value;
}

void LoadDrive(const StateReader& reader, Emulator::EmulatedDevice& drive, const Json::Value& value,
               const std::string& field) {
    Emulator::SscState& ssc = Emulator::DriveState(drive);
    ssc.blockLength = static_cast<std::uint32_t>(reader.Number(value, "blockLength", field));
    ssc.densityCode = static_cast<std::uint8_t>(reader.Number(value, "densityCode", field));
    ssc.compression = reader.Flag(value, "compression", field);
    ssc.bufferedMode = static_cast<std::uint8_t>(reader.Number(value, "bufferedMode", field));
    if (!value.isMember("driver")) return;
    const std::string at = field + ".driver";
    const Json::Value& driver = value["driver"];
    Emulator::TapeDriver::Session session;
    session.open = reader.Flag(driver, "open", at);
    session.fileNumber = reader.SignedNumber(driver, "fileNumber", at);
    session.blockNumber = reader.SignedNumber(driver, "blockNumber", at);
    session.partition = static_cast<std::uint8_t>(reader.Number(driver, "partition", at));
    session.eof = static_cast<std::uint8_t>(reader.Number(driver, "eof", at));
    session.options = static_cast<std::uint32_t>(reader.Number(driver, "options", at));
    Emulator::TapeDriverOf(drive).RestoreSession(session);
}

}  // namespace ToolAdapter
