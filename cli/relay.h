// The relay between the two threads is the core's, shared with the desktop program's streams.
#pragma once

#include "seal/relay.h"

namespace qv::cli {
using Relay = qv::Relay;
}  // namespace qv::cli
