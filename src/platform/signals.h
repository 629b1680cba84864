// Ctrl-C, SIGTERM and a closed terminal end an interpreter the way closing its window
// does: the run stops at the next instruction or wait, the exit procedure removes the
// bus socket and closes the window, and the process ends with 128 + the signal number.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvel::platform {

// Catches SIGINT, SIGTERM and SIGHUP. The first one is remembered and sets `bit` in
// `wake` (the command loop's pending-event word, so a busy loop notices it at its next
// instruction); a second one ends the process at once, for a run that does not stop.
void InstallTerminationSignals(std::atomic<uint32_t>* wake, uint32_t bit);
// Puts the default actions back; the remembered signal stays.
void RemoveTerminationSignals();

// The signal that asked the process to end, 0 while none has.
int TerminationSignal();

}  // namespace korvel::platform
