// Staged files the application writes outside its data folder (an export's
// "<chosen name>.<tag>.staged" beside the chosen file), each recorded in the
// data folder ("staged-export-<tag>", holding the staged file's path) and
// flushed before the staged file is created. The tag is random, so that a
// staged file is only ever this export's own: another export, or a stale
// file of an earlier run, never shares its name. Whatever a kill, a closed
// window or a reloaded page leaves is removed at the next start.
#pragma once

#include "raw/RawSessions.h"

#include <string>

namespace velmora::raw {

/// A fresh staged name beside `target`, recorded and flushed in the data
/// folder; a failure is a whole text that names the data folder.
Result<std::string> own_staged_file(const RawContext& ctx, const std::string& target);
/// Drops the record of `staged` once it has been moved into place or removed.
void disown_staged_file(const RawContext& ctx, const std::string& staged);
/// Removes a staged file of this application (if it still stands) and its record.
void remove_staged_file(const RawContext& ctx, const std::string& staged);
/// Removes every recorded staged file that still stands, and the records:
/// at the start, when no export is under way.
void remove_owned_leftovers(const RawContext& ctx);

}  // namespace velmora::raw
