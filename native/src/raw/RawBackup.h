// The full backup file as a stream: written from the raw-session files one
// session at a time, and read into staged raw trees, so that memory stays
// bounded by one session whatever the total.
//
// The file is the page's own: the text JSON.stringify(backup, null, 2) makes
// in the page (two-space indentation, the page's member order, its number
// and string forms), byte for byte. The page hands over the text of the
// backup's first members (schema, time, version, document); the raw maps
// and the counts are written here. Reading hands back what the page's
// checks need (the document, the counts, an outline of the raw maps with
// every session's length and whether each sample has the shape of one) and
// leaves the raw sessions in staged trees beside the live roots, written in
// the raw-session files' own form, for the whole-root exchange.
#pragma once

#include "raw/RawSessions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::raw {

using OrderedJson = nlohmann::ordered_json;

// --- the page's JSON forms ---------------------------------------------------

/// A number as the page writes it (shortest round trip, the page's rules
/// for exponents; not finite: "null").
std::string js_number(double value);
/// The same into `out` (at least 40 bytes); answers its length.
std::size_t js_number_to(char* out, double value);
/// A string as the page writes it, quoted and escaped.
void append_js_string(std::string& out, std::string_view utf8);
/// A value as JSON.stringify(value, null, 2) writes it at `level` levels of
/// indentation; members whose names are array indices come first, in
/// ascending order, as the page orders them.
void append_js_json(std::string& out, const OrderedJson& value, int level);

/// Whether a sample has what every check of a sample asks for: an object
/// with a finite `timestampMs`, a boolean `valid` and `filteredAngles` with
/// finite `yaw`, `pitch` and `roll` (the page's rule for a usable sample).
template <typename J>
bool is_usable_sample(const J& sample);

/// The outline of one raw map of a backup: how each participant and session
/// entry is shaped, and every session's length and whether all its samples
/// are usable.
struct SessionOutline {
  std::string id;
  bool array = false;
  std::uint64_t length = 0;
  bool usable = true;
};
struct ParticipantOutline {
  std::string id;
  bool object = false;
  std::vector<SessionOutline> sessions;
};
struct MapOutline {
  enum class Kind { absent, null, object, other };
  Kind kind = Kind::absent;
  std::vector<ParticipantOutline> participants;
};
/// {"kind": "absent"|"null"|"object"|"other", "participants": [[id, object, [[id, array, length, usable], ...]], ...]}
OrderedJson outline_json(const MapOutline& outline);

/// Progress of long work: units done and the total (bytes or sessions).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// --- export ------------------------------------------------------------------

struct BackupExport {
  std::string target;  // the chosen file; written as "<target>.<tag>.staged" first
  /// JSON.stringify({schema, exportedAt, version, data}, null, 2) of the page.
  std::string head_text;
  std::uint64_t participant_count = 0;
  std::uint64_t session_count = 0;
  std::vector<std::string> accounts;                         // participants, document order
  std::vector<std::pair<std::string, std::string>> thorax;   // sessions with chest samples, document order
};

struct BackupExportResult {
  /// The complete, flushed staged file; empty when nothing is kept.
  std::string staged;
  /// The head samples' bulk read failed (its text, as the bulk read answers).
  std::optional<std::string> head_error;
  /// A chest read failed: its text, as the single read answers it.
  std::optional<std::string> thorax_error;
  /// Writing the file failed ("无法写入文件：…").
  std::optional<std::string> write_error;
  MapOutline head;
  MapOutline chest;
};

/// Writes the backup into the staged sibling of `request.target`. Every raw
/// file is read, also after a failed write, so that the outline is whole for
/// the page's checks; the staged file is removed on any failure.
BackupExportResult write_backup(const RawContext& ctx, const BackupExport& request, const Progress& progress = {});

/// Moves a complete staged file over its target (`keep`), or removes it.
Result<void> finish_backup(FileSystem& fs, const std::string& staged, const std::string& target, bool keep);

// --- restore -----------------------------------------------------------------

struct BackupRead {
  /// The file could not be read ("无法读取文件：…", also for text that is
  /// not UTF-8). Nothing else below counts then.
  std::optional<std::string> read_error;
  bool json = false;       // the whole text is one JSON value
  bool too_deep = false;   // ... refused where it nests past kJsonMaxDepth levels
  bool object = false;     // ... an object
  bool has_data = false;   // ... with a `data` member
  bool dangerous = false;  // some object has a member __proto__, constructor or prototype
  OrderedJson schema;      // discarded when absent
  OrderedJson data;
  OrderedJson integrity;
  MapOutline head;
  MapOutline chest;
  /// The staged trees ("zuzu-raw.restore-<uuid>", "thorax-raw.restore-<uuid>")
  /// in the data folder `data_dir` as the read resolved it, which the later
  /// exchange or discard works in; `uuid` is empty when none are held.
  std::string uuid;
  std::string data_dir;
  /// What the exchange answers instead of exchanging: an invalid id of
  /// each map, and a failure to stage (for the head-only and the
  /// two-device exchange, whose texts differ).
  std::optional<std::string> head_id_error;
  std::optional<std::string> chest_id_error;
  std::optional<std::pair<std::string, std::string>> stage_error;
  /// The chest map holds a session: only then does a failed exchange of
  /// both roots name both devices (otherwise the chest root is only emptied).
  bool chest_sessions = false;
};

/// Reads a backup file as a stream, writing its raw sessions into staged
/// trees held for a later exchange (begin_document_restore, under the
/// restore's journal) or discard (discard_staged_raw_sessions).
BackupRead read_backup(const RawContext& ctx, const std::string& path, const Progress& progress = {});

/// Whether the staged trees of `read` may be exchanged (with `with_thorax`,
/// the chest's too): the first refusal in the one order every restore
/// keeps (nothing staged, an invalid head id, an invalid chest id, a failure
/// to stage, worded for a two-device exchange when the chest map holds a
/// session).
Result<void> restore_refusal(const BackupRead& read, bool with_thorax);
/// Removes the staged trees of a read.
void discard_staged_raw_sessions(const RawContext& ctx, const BackupRead& staged);

}  // namespace velmora::raw
