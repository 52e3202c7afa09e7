#pragma once
// The part of the emulated world that programs change, carried in a state file
// from one program's run to the next: the clock, each device's unit state
// (pending unit attentions, an operation in progress, the cartridge it holds),
// where the library's cartridges are, and the tapes and drives (tape_state.h).
//
// The scenario builds the same world in every run; the state file is laid
// over it. Cartridges are named by their place in the world: the scenario's
// in its order, then those devices made for themselves.
#include <string>

#include "emulated_host.h"

namespace ToolAdapter {

struct WorldStateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lays the state file over the world the scenario built; no file, no change.
// Throws WorldStateError naming the file and the field of anything that does
// not fit that world.
void LoadWorldState(Emulator::Host& host, const std::string& path);

// Writes the world's state to `path`, replacing it whole.
void SaveWorldState(Emulator::Host& host, const std::string& path);

}  // namespace ToolAdapter
