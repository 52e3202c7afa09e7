#include "fault_rules.h"

namespace Emulator {

bool FaultRule::Take(std::uint8_t commandOpcode) {
    if (opcode && *opcode != commandOpcode) return false;
    if (seen_++ < skip) return false;
    if (times != 0 && applied_ >= times) return false;
    ++applied_;
    return true;
}

}  // namespace Emulator
