// Where the passphrase comes from: the first line of a file, of a descriptor, or the terminal.
#pragma once

#include "options.h"
#include "report.h"
#include "seal/buffer.h"

namespace qv::cli {

// Fills key with a zero-terminated passphrase of 5 to 56 bytes, or says why not and returns false.
bool getPassphrase(const Options& o, Buffer& key, const Reporter& report);

// Async-signal-safe: gives the terminal its echo back if a prompt had turned it off. For the
// handlers of the signals that end the program at a prompt (Ctrl-C, Ctrl-\, a hang-up).
void restoreTerminal() noexcept;

}  // namespace qv::cli
