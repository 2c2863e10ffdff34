// The host components that need no platform code: events, the key-value
// store, file access and file dialogs (over the backend's DialogProvider),
// and the core namespaces whose granted commands answer trivially.
#pragma once

#include "host/Host.h"
#include "raw/FileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::host {

std::shared_ptr<Component> event_component();

/// A bound as its refusals name it: "256 MiB", or its bytes where it is no
/// whole number of MiB.
inline std::string bound_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " 字节";
}

/// The largest store file read, and so the largest a set, a copy or a save
/// may make it (far above any real store: see README.md).
inline constexpr std::uint64_t kMaxStoreBytes = 1ull << 30;
/// The most the open stores may take in memory together: their keys, each
/// value's text once (a text shared between keys or stores counts once),
/// the copies a read of the largest text makes (kReadCopies) and the
/// pieces of sets still arriving. A file past it is not read either.
inline constexpr std::uint64_t kMaxStoreMemory = 2ull << 30;
/// Copies of a value's text a read of it makes on its way to the page (the
/// answer, its reply, the engine's string of it and the copies the message
/// channel makes to send it; measured: a read of a 105 MiB text raised the
/// window's peak by 755 MiB beside the 210 MiB the store held): the store's
/// memory counts them for the largest value, so that reading any value
/// stays within the bound, as reading the file does (its longest text is
/// held again while it is read).
inline constexpr std::uint64_t kReadCopies = 5;

/// The store writes its files through `files` (the real file system unless
/// a test injects faults); `max_bytes` (per store file) and `max_memory`
/// (all the stores) are lowered by tests only. A value too long for one
/// message is set in pieces (set_begin, set_piece, set_end, set_abort).
std::shared_ptr<Component> store_component(raw::FileSystem& files = raw::posix_file_system(),
                                           std::uint64_t max_bytes = kMaxStoreBytes,
                                           std::uint64_t max_memory = kMaxStoreMemory);
/// The longest a journal file may grow (see JournalComponent.cpp).
inline constexpr std::uint64_t kMaxJournalBytes = 64ull << 20;
/// Files of JSON lines in the data folder: `read {name}`, `append {name,
/// json}` (one record, on disk before the answer), `replace {name, json}`
/// (the file rewritten whole from a list of records). `max_bytes` is
/// lowered by tests only.
std::shared_ptr<Component> journal_component(raw::FileSystem& files = raw::posix_file_system(),
                                             std::uint64_t max_bytes = kMaxJournalBytes);
/// Whether `name` names a file directly in the data folder: no separator,
/// not "." or "..", no NUL.
bool plain_file_name(std::string_view name);
/// Reads and writes the files the user picked in a dialog this run. Every
/// write is staged beside the file and moved over it whole; one longer than
/// a message may carry crosses in pieces (write_file_begin, _piece, _end,
/// _abort). `files` is the real file system unless a test injects faults.
std::shared_ptr<Component> fs_component(raw::FileSystem& files = raw::posix_file_system());
std::shared_ptr<Component> dialog_component();

// Bytes of a JSON argument: an array of numbers 0..255, {"base64": "..."},
// or a JSON binary value.
Result<std::vector<std::uint8_t>> decode_bytes(const Json& value);

// Writes all of `bytes` to the open file `fd`, retrying interrupted writes,
// then flushes it to disk. The errno of a failure, or 0; `fd` stays open.
int write_all_synced(int fd, std::string_view bytes);

// Writes `bytes` to `path` atomically and durably: a staged sibling file,
// fsync, rename over the target, fsync of the folder. Mode 0600 for new files.
// A failure before the rename leaves the target as it was and removes the
// staged file. `in_place` (when given) tells whether the new content had
// replaced the target: then only the folder's flush failed, and the content
// may not be safely on disk.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool* in_place = nullptr,
                               raw::FileSystem& files = raw::posix_file_system());
// The same for the text that `pieces` make one after the other (written in
// runs of a few megabytes, never joined whole).
Result<void> write_file_atomic(const std::filesystem::path& path, const std::vector<std::string_view>& pieces,
                               bool* in_place = nullptr, raw::FileSystem& files = raw::posix_file_system());

// Removes what a store file's save cut short left at its staged name
// ("<file>.staged", which nothing ever reads): a regular file, which is all
// a save leaves there; anything else (a link, a folder) is not a save's
// and is left as it stands (a save removes it before it writes). The one
// rule for the store's load and the start's settling.
void remove_staged_store_file(const std::filesystem::path& file, raw::FileSystem& files = raw::posix_file_system());

}  // namespace velmora::host
