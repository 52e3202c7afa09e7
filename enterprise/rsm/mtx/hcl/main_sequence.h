#pragma once
// The program's one fixed sequence, from the welcome line to the final pause.

namespace Hcl {

// Returns the exit code: 0 after a completed run, "--help" or a cancel answer;
// -1 when no device is found, when the user declines testing and when an
// error reaches this sequence.
int RunMainSequence(int argc, const char* const* argv);

}  // namespace Hcl
