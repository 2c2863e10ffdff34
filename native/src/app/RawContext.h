// The raw-session layer's context for a call: the real file system and the
// data folder as the host resolves it, each time it is asked.
#pragma once

#include "host/Host.h"
#include "raw/RawSessions.h"

namespace velmora::app {

raw::RawContext raw_context(const host::Invocation& call);
raw::RawContext raw_context(const host::AppHandle& app);

}  // namespace velmora::app
