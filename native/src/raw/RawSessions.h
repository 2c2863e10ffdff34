// Raw-session files: the recorded pose samples of every finished session, one
// compact JSON file per participant and session under the data folder
// ("zuzu-raw/<account>/<session>.json" for the head, "thorax-raw/..." for the
// chest), and the staged trees of a restore from a backup.
//
// Everything here is a pure function over the FileSystem seam and a resolver
// for the data folder, so that every step can be made to fail in tests. Errors
// are the user-facing texts that the commands answer with.
//
// Durability: a file is written to a ".json.staged" sibling, flushed, moved
// over the target and its folder flushed. A save that fails before the move
// removes its staged file; one whose folder flush fails after the move keeps
// the new file and answers that it may not be safely on disk. A restore's
// trees are staged whole and flushed here, and exchanged for the live roots
// under the document's journal (RestoreJournal.h). Journals an older version
// left ("raw-restore-<uuid>.forward", or ".back" when it was rolling back)
// are still settled, so that an interruption is settled for both roots the
// same way.
#pragma once

#include "common/Result.h"
#include "raw/FileSystem.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::raw {

using Json = nlohmann::json;

/// Which of the twin roots a command works on.
enum class RawDevice { zuzu, thorax };

struct RawContext {
  FileSystem& fs;
  /// The application's data folder as the host resolves it; an error carries
  /// the host's own text.
  std::function<Result<std::string>()> data_dir;
};

/// What the messages about one device's raw data say: the head's are worded
/// 颈部, the chest's 胸口. Every text that names a device comes from here,
/// chosen by the device the file or folder belongs to.
struct RawDeviceTexts {
  const char* root;
  const char* root_unresolved;
  const char* save_not_array;
  const char* read_failed;
  const char* read_corrupt;
  const char* read_not_array;
  // The id check and the staged write.
  const char* bad_id;
  const char* dir_invalid;
  const char* dir_not_created;
  const char* not_encoded;
  const char* not_written;
  const char* not_saved;
  // The new file is in place but its folder could not be flushed.
  const char* not_on_disk;
};

const RawDeviceTexts& raw_device_texts(RawDevice device);

// --- inner operations -------------------------------------------------------

/// Root folder of a device under the data folder ("zuzu-raw" / "thorax-raw").
Result<std::string> raw_root_dir(const RawContext& ctx, RawDevice device);

/// The longest ids: an account's folder name, and a session's staged file
/// name ("<id>.json.staged"), must fit the file system's 255-byte limit on
/// a name.
inline constexpr std::size_t kMaxRawAccountIdBytes = 255;
inline constexpr std::size_t kMaxRawSessionIdBytes = 255 - 12;

/// Non-empty, at most `max_bytes`, only ASCII letters, digits, "_" and "-".
/// The error names the device the id is for.
Result<void> validate_raw_id(std::string_view id, RawDevice device = RawDevice::zuzu,
                             std::size_t max_bytes = kMaxRawSessionIdBytes);

/// root / account / session + ".json"; the account id is checked first.
Result<std::string> raw_session_path(const std::string& root, std::string_view account, std::string_view session,
                                     RawDevice device = RawDevice::zuzu);

/// Compact JSON, object members in ascending byte order of their keys.
Result<std::string> encode_raw_json(const Json& value);

/// Parses one JSON value (white space around it allowed); the error is the
/// reader's message with line and column. For nlohmann::json and
/// nlohmann::ordered_json (the command answers' type).
template <typename J = Json>
Result<J> parse_raw_json(std::string_view text);

/// Staged write: "<name>.json.staged", flushed, moved over the target, folder
/// flushed. With `sync_folder` false the caller flushes the folder itself.
/// Errors are worded for `device`.
Result<void> write_json_atomic(FileSystem& fs, const std::string& target, const Json& value, bool sync_folder = true,
                               RawDevice device = RawDevice::zuzu);
/// The same staged write for bytes already encoded as `encode_raw_json` would.
Result<void> write_encoded_atomic(FileSystem& fs, const std::string& target, std::string_view bytes,
                                  bool sync_folder = true, RawDevice device = RawDevice::zuzu);

/// The reference string a save answers: "zuzu-raw/<account>/<session>.json".
std::string raw_reference(RawDevice device, std::string_view account, std::string_view session);

/// A fresh random version-4 UUID in its 36-character text form.
std::string random_uuid(FileSystem& fs);

/// Whether a JSON value has the shape {account: {session: any}}.
bool is_raw_session_map(const Json& value);

// --- commands ---------------------------------------------------------------

Result<std::string> save_raw_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                     std::string_view session, const Json& samples);
/// The same save for samples already encoded as `encode_raw_json` would
/// encode them (the quick path for long recordings); `samples_bytes` must be
/// the text of a JSON array.
Result<std::string> save_encoded_raw_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                             std::string_view session, std::string_view samples_bytes);
/// The samples' encoded text in consecutive pieces: the producer hands each
/// piece to `write` in order and stops at its first error, answering it.
using PieceWriter = std::function<Result<void>(std::string_view piece)>;
using EncodedPieces = std::function<Result<void>(const PieceWriter& write)>;
/// The same save with the encoded samples written piece by piece as
/// `pieces` makes them (so that the encoding and the write run side by
/// side); the pieces joined must be the text of a JSON array. An error of
/// the producer's own (not of a write) is answered as it gave it.
Result<std::string> save_streamed_raw_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                              std::string_view session, const EncodedPieces& pieces);
/// Why `text` cannot be the content of a raw-session file, in words with
/// its line and column ("第 1 行第 5 列不是有效的 JSON 内容"; nested past
/// kJsonMaxDepth, a NUL byte, malformed or cut short), read through without
/// building it; nothing when it is one JSON value. `array` tells whether
/// that value is an array. Every read of a session file is checked by it.
std::optional<std::string> raw_json_problem(std::string_view text, bool* array = nullptr);

/// A session's samples: the file checked (a JSON array), as a tree.
template <typename J = Json>
Result<J> read_raw_session(const RawContext& ctx, RawDevice device, std::string_view account, std::string_view session);
/// The same read answering the file's text as it is (white space around it
/// left out), checked the same way and never rebuilt: what a read costs is
/// about its file.
Result<std::string> read_raw_session_text(const RawContext& ctx, RawDevice device, std::string_view account,
                                          std::string_view session);

/// Where a read of many sessions goes on: after this account's session (an
/// empty session: from the account's first).
struct RawSessionKey {
  std::string account;
  std::string session;
};
/// What one piece of a read of many sessions holds at most, beside its last
/// session: a piece always holds at least one session when any is left.
inline constexpr std::size_t kRawPieceBytes = std::size_t{16} << 20;
/// One piece of every head session of each listed participant, as JSON text
/// made of the files' own texts: {"sessions": {account: {session: value}},
/// "next": [account, session] or null}. Accounts come in the order first
/// listed, each folder's sessions in their names' byte order (as the export
/// reads them), from `after` on; a piece ends once it holds `piece_bytes`,
/// and `next` then says where the next one begins (an account may appear in
/// two pieces, its sessions split between them). Every account listed
/// appears, with {} when it has no session. Any file that cannot be read or
/// is not JSON fails the piece, and so does an `after` whose session is no
/// longer there.
Result<std::string> read_raw_sessions_piece(const RawContext& ctx, const std::vector<std::string>& accounts,
                                            const std::optional<RawSessionKey>& after = std::nullopt,
                                            std::size_t piece_bytes = kRawPieceBytes);
/// Every head session of each listed participant: {account: {session: value}},
/// read piece by piece.
template <typename J = Json>
Result<J> read_raw_sessions(const RawContext& ctx, const std::vector<std::string>& accounts);

/// Settles what an interrupted restore left in the data folder, so that
/// both roots read back all old or all new: a restore's journal is settled
/// (the document's by RestoreJournal.h, an older version's ".forward" or
/// ".back" forward or back as it says), a
/// missing live root is put back from its newest ".previous-" copy, and
/// left-over ".restore-" folders are removed, and so are the ".previous-"
/// copies of a root whose live folder stands (a restore that could not clear
/// its old copy away). Best effort; the raw-session commands run it before
/// they touch the roots.
void recover_raw_dirs(const RawContext& ctx);

/// After recover_raw_dirs, before a session is saved into the live roots: an
/// error when a restore that could not be settled will take them back (its
/// rollback could not finish, or its direction could not be written and the
/// store file does not carry its mark), since the session would go with
/// them. The restore of this process's page before its save is no such one.
Result<void> live_roots_stay(const RawContext& ctx);

/// Removes the staged files ("<session>.json.staged") of saves a kill cut
/// short, in every participant's folder of both roots. For the start of
/// the application, when no save can be under way.
void remove_staged_session_files(const RawContext& ctx);

/// The answer of a failed exchange of both roots with error `error`:
/// "双设备原始数据恢复失败：" + `error` when the restore brings chest sessions;
/// `error` alone when it brings the head's only (the chest root is then only
/// emptied), so that no text names a device the backup holds nothing of.
std::string both_roots_failure(bool chest_sessions, const std::string& error);

/// Staged trees ("<root>.restore-<uuid>") that a read of a backup holds in
/// this process until it exchanges or discards them: recover_raw_dirs leaves
/// them alone meanwhile (and removes them as left-overs once released, or in
/// the next run).
void hold_restore_dirs(const std::string& uuid);
void release_restore_dirs(const std::string& uuid);
/// Writes the maps into staged trees ("<root>.restore-<uuid>", the chest's
/// only with `thorax_sessions`), complete and flushed, and holds them for a
/// restore of the document with the roots (RestoreJournal.h); answers the uuid.
/// Nothing is left on failure.
Result<std::string> stage_raw_session_maps(const RawContext& ctx, const Json& sessions, const Json* thorax_sessions);

}  // namespace velmora::raw
