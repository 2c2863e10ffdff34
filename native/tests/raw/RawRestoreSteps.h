// A restore as the page makes it, for the tests: the maps (or a read's
// staged trees) exchanged under the document's journal, the store file saved
// with the restore's mark, and the journal settled forward.
#pragma once

#include "raw/RawBackup.h"
#include "raw/RawPaths.h"
#include "raw/RestoreJournal.h"

#include "RawTestSupport.h"

#include <filesystem>

namespace velmora::raw::testing {

inline const RestoreDocument kTestDocument{"velmora-data.json", "primary", "restoreMark"};

/// The exchange of the trees staged under `uuid`, then the store's save with
/// the mark (replacing the file in one rename) and the settle.
inline Result<void> commit_restore(const RawContext& ctx, const std::string& uuid, bool with_thorax,
                                   bool two_device_text) {
  auto begun = begin_document_restore(ctx, uuid, with_thorax, kTestDocument, two_device_text);
  if (!begun) return begun;
  auto data = raw_data_dir(ctx);
  if (!data) return make_error(data.error());
  // The store's save, as the page's: a staged file moved over the store.
  const std::string store = *data + "/" + kTestDocument.store;
  auto saved = write_whole_file(ctx.fs, store + ".next", R"({"primary":{"restoreMark":")" + uuid + R"("}})");
  if (saved) saved = ctx.fs.rename(store + ".next", store);
  if (!saved) (void)ctx.fs.remove_file(store + ".next");
  // The page settles after its save, whether it succeeded or not.
  const RestoreOutcome outcome = settle_document_restore(ctx, uuid);
  if (!saved) return make_error("the store was not saved: " + saved.error());
  if (outcome != RestoreOutcome::forward) return make_error("the restore did not settle forward");
  return {};
}

/// The maps staged and restored (the chest's with `chest`).
inline Result<void> restore_maps(const RawContext& ctx, const Json& head, const Json* chest) {
  auto uuid = stage_raw_session_maps(ctx, head, chest);
  if (!uuid) return make_error(uuid.error());
  bool chest_sessions = false;
  if (chest)
    for (const auto& [account, map] : chest->items()) chest_sessions = chest_sessions || !map.empty();
  auto done = commit_restore(ctx, *uuid, chest != nullptr, chest && chest_sessions);
  if (!done) {
    BackupRead staged;
    staged.uuid = *uuid;
    staged.data_dir = *raw_data_dir(ctx);
    discard_staged_raw_sessions(ctx, staged);
  }
  return done;
}

/// A read's staged trees restored, refused first as the restore command
/// refuses them; the staged trees are gone afterwards either way.
inline Result<void> restore_read(const RawContext& context, const BackupRead& read, bool with_thorax) {
  // The data folder the read staged under, as the restore command takes it.
  const std::string folder = read.data_dir;
  const RawContext ctx{context.fs, [folder]() -> Result<std::string> { return folder; }};
  const bool two_device = with_thorax && read.chest_sessions;
  Result<void> done;
  if (read.uuid.empty() && !read.stage_error) done = make_error("没有待恢复的原始数据");
  else if (read.head_id_error) done = make_error(*read.head_id_error);
  else if (with_thorax && read.chest_id_error) done = make_error(*read.chest_id_error);
  else if (read.stage_error) done = make_error(two_device ? read.stage_error->second : read.stage_error->first);
  else {
    // A head-only restore leaves the chest root as it is.
    if (!with_thorax) std::filesystem::remove_all(staged_root_dir(read.data_dir, "thorax-raw", read.uuid));
    done = commit_restore(ctx, read.uuid, with_thorax, two_device);
  }
  discard_staged_raw_sessions(ctx, read);
  return done;
}

}  // namespace velmora::raw::testing
