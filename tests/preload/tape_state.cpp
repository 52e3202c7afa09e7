#include "tape_state.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "scenario_checks.h"
#include "ssc_state.h"
#include "st_driver.h"
#include "tape_medium.h"

namespace ToolAdapter {
namespace {

using Emulator::Cartridge;

// A tape kept in an anonymous store moves into the file beside the state, so
// that the next run finds its bytes; from then on the tape is kept there.
void MoveTapeToFile(Cartridge& cartridge, const std::string& file) { cartridge.medium->KeepIn(file); }

// A run is [kind, length, offset, count]: `count` objects of one kind (0 a
// block, 1 a filemark) and one length, the first at `offset` in the store and
// each of the others where the one before it ends. A tape of millions of equal
// blocks is then a handful of entries, not one for each block.
constexpr Json::UInt kBlockRun = 0;
constexpr Json::UInt kFilemarkRun = 1;

Json::Value RunValue(const Emulator::TapeObject& first, std::uint64_t count) {
    Json::Value run(Json::arrayValue);
    run.append(first.kind == Emulator::TapeObjectKind::Block ? kBlockRun : kFilemarkRun);
    run.append(first.length);
    run.append(static_cast<Json::UInt64>(first.offset));
    run.append(static_cast<Json::UInt64>(count));
    return run;
}

Json::Value RunsValue(const std::vector<Emulator::TapeObject>& objects) {
    Json::Value runs(Json::arrayValue);
    std::size_t start = 0;
    for (std::size_t i = 1; i <= objects.size(); ++i) {
        const Emulator::TapeObject& last = objects[i - 1];
        const bool continues = i < objects.size() && objects[i].kind == last.kind &&
                               objects[i].length == last.length && objects[i].offset == last.offset + last.length;
        if (continues) continue;
        runs.append(RunValue(objects[start], i - start));
        start = i;
    }
    return runs;
}

struct Run {
    Emulator::TapeObjectKind kind;
    std::uint32_t length;
    std::uint32_t count;
};

// Blocks lie back to back in the store, so a run starts where the data before
// it end; a state file saying otherwise does not describe a tape this model
// wrote. The count is bounded as a scenario's contents are, since the model
// keeps every object; all runs are checked before any object is made.
std::vector<Run> ReadRuns(const StateReader& reader, const Json::Value& runs, const std::string& field) {
    std::vector<Run> read;
    std::uint64_t objects = 0;
    std::uint64_t dataEnd = 0;
    for (Json::ArrayIndex i = 0; i < runs.size(); ++i) {
        const Json::Value& run = runs[i];
        const std::string at = field + "[" + std::to_string(i) + "]";
        if (!run.isArray() || run.size() != 4)
            reader.Fail(at, "expected [kind (0 block, 1 filemark), length, offset, count]");
        for (Json::ArrayIndex part = 0; part < 4; ++part)
            if (!run[part].isUInt64()) reader.Fail(at, "expected four numbers: kind, length, offset, count");
        const std::uint64_t kind = run[0].asUInt64();
        const std::uint64_t length = run[1].asUInt64();
        const std::uint64_t offset = run[2].asUInt64();
        const std::uint64_t count = run[3].asUInt64();
        if (kind != kBlockRun && kind != kFilemarkRun) reader.Fail(at + ".kind", "expected 0 (block) or 1 (filemark)");
        if (kind == kFilemarkRun && length != 0) reader.Fail(at + ".length", "a filemark has no length");
        if (length > UINT32_MAX)
            reader.Fail(at + ".length", "a block holds at most " + std::to_string(UINT32_MAX) + " bytes");
        if (offset != dataEnd)
            reader.Fail(at + ".offset",
                        "expected " + std::to_string(dataEnd) + ": where the blocks before the run end");
        if (count == 0 || count > Emulator::kMaxDeclaredTapeObjects - objects)
            reader.Fail(at + ".count", "expected 1 or more, and no more than " +
                                           std::to_string(Emulator::kMaxDeclaredTapeObjects) +
                                           " blocks and filemarks on the tape");
        objects += count;
        // Fewer than 2^24 objects of less than 2^32 bytes each: no overflow.
        dataEnd += count * length;
        read.push_back(Run{kind == kBlockRun ? Emulator::TapeObjectKind::Block : Emulator::TapeObjectKind::Filemark,
                           static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(count)});
    }
    return read;
}

}  // namespace

Json::Value TapeValue(Cartridge& cartridge, const std::string& file) {
    if (cartridge.medium->Properties().storePath != file) MoveTapeToFile(cartridge, file);
    const Emulator::TapeMedium& medium = *cartridge.medium;
    const Emulator::TapeMediumProperties& properties = medium.Properties();
    Json::Value tape;
    tape["capacityBytes"] = static_cast<Json::UInt64>(properties.capacityBytes);
    tape["earlyWarningBytes"] = static_cast<Json::UInt64>(properties.earlyWarningBytes);
    tape["position"] = static_cast<Json::UInt64>(medium.Position());
    tape["runs"] = RunsValue(medium.Objects());
    return tape;
}

void LoadTape(const StateReader& reader, Cartridge& cartridge, const Json::Value& tape, const std::string& file,
              const std::string& field) {
    Emulator::TapeMediumProperties properties;
    properties.capacityBytes = reader.Number(tape, "capacityBytes", field);
    properties.earlyWarningBytes = reader.Number(tape, "earlyWarningBytes", field);
    properties.storePath = file;

    const std::vector<Run> runs = ReadRuns(reader, reader.List(tape, "runs", field), field + ".runs");
    std::uint64_t objects = 0;
    for (const Run& run : runs) objects += run.count;
    const std::uint64_t position = reader.Number(tape, "position", field);
    if (position > objects) reader.Fail(field + ".position", "past the end of data");

    // The tape the scenario built goes first: of millions of objects, two
    // copies at once would double what a tool's run holds.
    cartridge.medium.reset();
    auto medium = std::make_shared<Emulator::TapeMedium>(properties);
    for (const Run& run : runs) medium->AppendUnwritten(run.kind, run.count, run.length);
    medium->MoveTo(position);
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
