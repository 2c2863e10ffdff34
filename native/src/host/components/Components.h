// The host components that need no platform code: events, the key-value
// store, file access and file dialogs (over the backend's DialogProvider),
// and the core namespaces whose granted commands answer trivially.
#pragma once

#include "host/Host.h"

#include <memory>

namespace velmora::host {

std::shared_ptr<Component> event_component();
std::shared_ptr<Component> store_component();
std::shared_ptr<Component> fs_component();
std::shared_ptr<Component> dialog_component();

// Bytes of a JSON argument: an array of numbers 0..255, {"base64": "..."},
// or a JSON binary value.
Result<std::vector<std::uint8_t>> decode_bytes(const Json& value);

// The system's text for an errno value, as in "No such file or directory (os error 2)".
std::string os_error(int err);

// Writes all of `bytes` to the open file `fd`, retrying interrupted writes,
// then flushes it to disk. The errno of a failure, or 0; `fd` stays open.
int write_all_synced(int fd, std::string_view bytes);

// Writes `bytes` to `path` atomically and durably: a staged sibling file,
// fsync, rename over the target, fsync of the folder. Mode 0600 for new files.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::host
