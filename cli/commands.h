// The two commands, run once the input is open and the passphrase is known. Each returns the
// exit status and has said why when it is not exitOk.
#pragma once

#include "input.h"
#include "options.h"
#include "report.h"
#include "seal/buffer.h"

namespace qv::cli {

int sealCommand(const Options& o, Input& in, const Buffer& key, int stdoutFd, const Reporter& report);
int openCommand(const Options& o, Input& in, const Buffer& key, int stdoutFd, const Reporter& report);

}  // namespace qv::cli
