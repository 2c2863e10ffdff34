// A restore that replaces the document and the raw roots as one step.
//
// The staged trees ("<root>.restore-<uuid>", complete and flushed) are
// exchanged for the live roots first, with the live roots kept aside
// ("<root>.previous-<uuid>") and a journal in the data folder
// ("raw-restore-<uuid>.document") that names the document's store file and
// where the restore's mark stands in it. The page then saves the document
// carrying that mark ({key: {member: uuid, ...}}: a member of the document's
// own value, so that no state of the store, saved at any moment, holds the
// new document without the mark or the mark without it) in one file replace. Which of
// the two the data folder keeps is decided by one rule, wherever it is
// applied (the page's commit, a failed save, the next start, the next raw
// command): the store file on disk carries the mark → forward (the old roots
// go); otherwise → back (the old roots return, the new ones go). The store
// file is asked once: the direction it gave is written into the journal
// (flushed) before any root moves for it, and from then on the journal
// decides, so that a later save without the mark never turns a restore whose
// old roots could not all be removed yet. The journal goes last, so that a
// kill at any step is settled the same way again.
#pragma once

#include "raw/RawSessions.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::raw {

/// Where the restore's mark is looked for: a store file in the data folder
/// (a plain file name), the key of the document in its top-level object, and
/// the member of the document that holds the mark.
struct RestoreDocument {
  std::string store;
  std::string key;
  std::string member;
};

/// Whether `name` can name a store file in the data folder.
bool is_plain_file_name(std::string_view name);

/// The journal, then the exchange of the staged head tree (and, with
/// `with_thorax`, the chest tree) for the live roots, flushed. A failure rolls
/// back at once; the error is worded for a restore of both devices when
/// `two_device_text`. The uuid stays held (hold_restore_dirs) until settled.
Result<void> begin_document_restore(const RawContext& ctx, const std::string& uuid, bool with_thorax,
                                    const RestoreDocument& document, bool two_device_text);

/// `forward` and `back` are settled (the journal is gone); `none`: there is
/// no such journal (settled before, or never begun); the pending ones have
/// their direction on disk, with a move that failed left for a later try in
/// that direction; `unsettled` has none on disk (the token is no uuid, the
/// store file cannot be read, or the direction's write failed), so that the
/// store file still decides.
enum class RestoreOutcome { forward, back, none, forward_pending, back_pending, unsettled };

/// Whether the journal is gone.
inline bool is_settled(RestoreOutcome outcome) {
  return outcome == RestoreOutcome::forward || outcome == RestoreOutcome::back || outcome == RestoreOutcome::none;
}

/// Settles the journal of `uuid` by the direction it records, or else by
/// the store file's mark (recorded first); see RestoreOutcome for what is
/// left when it cannot. Releases the hold once the direction is on disk:
/// from then on the journal alone decides, and the raw commands settle it
/// too.
RestoreOutcome settle_document_restore(const RawContext& ctx, const std::string& uuid);

/// Whether the journal of `uuid` (one that settle_document_restore could
/// not settle) will take the live roots back: it records "back", or records
/// no direction and the store file does not carry the mark (or cannot be
/// read, and so may not).
bool document_restore_goes_back(const RawContext& ctx, const std::string& uuid);

/// Settles every such journal in the data folder, held or not (for the
/// start of the application or of its page, when no restore is under way).
std::vector<std::pair<std::string, RestoreOutcome>> settle_document_restores(const RawContext& ctx);

/// The roots of the restore `uuid` in the data folder `data` put back as
/// they were, chest first: `roots` head first, each with whether it had a
/// live folder before. Each step looks at what is there, so that a second
/// try after a kill goes on where the first stopped. Not flushed.
bool roll_back_roots(FileSystem& fs, const std::string& data, const std::string& uuid,
                     const std::vector<std::pair<std::string, bool>>& roots);

/// The exchange of `roots` finished (every staged tree still waiting moves
/// in, its live root aside), flushed, then the old roots go where a live
/// one stands; with `strict` an old root that cannot be removed fails it.
bool forward_roots(FileSystem& fs, const std::string& data, const std::string& uuid,
                   const std::vector<std::string>& roots, bool strict);

/// The uuid in a journal's name "raw-restore-<uuid>.document", or nothing.
std::optional<std::string> document_journal_uuid(std::string_view name);

/// The string at {key: {member: ...}} in the JSON file at `path`, read as a
/// stream (the file is never held whole): nothing when the file is missing
/// or there is no such string; an error when the file cannot be read or is
/// not a JSON object.
Result<std::optional<std::string>> stored_mark(const std::string& path, const std::string& key,
                                               const std::string& member);

}  // namespace velmora::raw
