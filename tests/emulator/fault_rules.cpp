/*
 * Decides whether an injected fault rule acts on a command. Selects filters by operation code and
 * masked CDB pattern, and Take counts each match against skip and times.
 */
#include "fault_rules.h"

namespace Emulator {

bool CdbPattern::Matches(std::span<const std::uint8_t> cdb) const {
    if (cdb.size() < value.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i)
        if ((cdb[i] & mask[i]) != (value[i] & mask[i])) return false;
    return true;
}

bool FaultRule::Selects(std::span<const std::uint8_t> cdb) const {
    if (opcode && (cdb.empty() || cdb[0] != *opcode)) return false;
    return !pattern || pattern->Matches(cdb);
}

bool FaultRule::Take(std::span<const std::uint8_t> cdb) {
    if (!Selects(cdb)) return false;
    // Example: skip 2, times 1 acts on the third match only; seen_ keeps counting after that.
    if (seen_++ < skip) return false;
    if (times != 0 && applied_ >= times) return false;
    ++applied_;
    return true;
}

}  // namespace Emulator
