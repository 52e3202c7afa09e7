#pragma once
// The tape drives' part of the state file: what each tape holds and where
// its head is, and each drive's settings. A tape's bytes live in a file beside
// the state file; the state names its blocks and filemarks in runs of equal
// ones, so that a tape of millions of blocks costs a tool's run a few entries.
#include <json/json.h>

#include <string>

#include "cartridge.h"
#include "emulated_device.h"
#include "state_reader.h"

namespace ToolAdapter {

// A tape kept in memory or an anonymous file moves into `file` first, and is
// kept there from then on.
Json::Value TapeValue(Emulator::Cartridge& cartridge, const std::string& file);
void LoadTape(const StateReader& reader, Emulator::Cartridge& cartridge, const Json::Value& tape,
              const std::string& file, const std::string& field);

// The drive's mode settings.
Json::Value DriveValue(const Emulator::EmulatedDevice& drive);
void LoadDrive(const StateReader& reader, Emulator::EmulatedDevice& drive, const Json::Value& value,
               const std::string& field);

}  // namespace ToolAdapter
