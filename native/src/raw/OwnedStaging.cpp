/*
 * Hands out a random staged name for a file written beside its target, and keeps a small record of
 * it in the data folder so that a file left behind can be found again. The record is written and
 * flushed before the name is answered, and its own name ends in the tag that the staged name
 * carries. Dropping, removing and the clean-up at the start all go through that shared tag, so
 * both names must keep being built from the same prefix, suffix and tag length.
 */
#include "raw/OwnedStaging.h"

#include "raw/RawPaths.h"

#include <optional>

namespace velmora::raw {

namespace {

constexpr std::string_view kRecordPrefix = "staged-export-";
constexpr std::string_view kStagedSuffix = ".staged";
constexpr std::size_t kTagChars = 12;

bool is_tag(std::string_view tag) {
  if (tag.size() != kTagChars) return false;
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The tag of "<name>.<tag>.staged", or nothing.
std::optional<std::string> tag_of(std::string_view staged) {
  if (!staged.ends_with(kStagedSuffix)) return std::nullopt;
  staged.remove_suffix(kStagedSuffix.size());
  // With the suffix gone, "a.json.0123456789ab" must have a dot 13 characters from its end; the
  // size test comes first so that this index cannot wrap below zero.
  if (staged.size() < kTagChars + 1 || staged[staged.size() - kTagChars - 1] != '.') return std::nullopt;
  auto tag = staged.substr(staged.size() - kTagChars);
  if (!is_tag(tag)) return std::nullopt;
  return std::string(tag);
}

}  // namespace

Result<std::string> own_staged_file(const RawContext& ctx, const std::string& target) {
  FileSystem& fs = ctx.fs;
  auto folder = raw_data_dir(ctx);
  if (!folder) return make_error("无法确定数据文件夹：" + folder.error());
  // The record is the data folder's, not the chosen folder's: its failure
  // names the folder it happened in.
  const auto failed = [&](const std::string& error) {
    return make_error("无法写入数据文件夹（" + *folder + "）：" + error);
  };
  if (auto made = fs.create_dirs(*folder); !made) return failed(made.error());
  std::string tag = random_uuid(fs);
  // A UUID that starts 1b4e28ba-2fa1 gives the tag 1b4e28ba2fa1. It must pass is_tag, or the
  // clean-up at the start would pass over its record.
  std::erase(tag, '-');
  tag.resize(kTagChars);
  const std::string staged = target + "." + tag + std::string(kStagedSuffix);
  const std::string record = *folder + "/" + std::string(kRecordPrefix) + tag;
  if (auto wrote = write_whole_file(fs, record, staged); !wrote) return failed(wrote.error());
  if (auto synced = fs.sync_dir(*folder); !synced) {
    (void)fs.remove_file(record);
    return failed(synced.error());
  }
  return staged;
}

void disown_staged_file(const RawContext& ctx, const std::string& staged) {
  auto tag = tag_of(staged);
  auto folder = raw_data_dir(ctx);
  if (!tag || !folder) return;
  const std::string record = *folder + "/" + std::string(kRecordPrefix) + *tag;
  if (ctx.fs.exists(record)) (void)ctx.fs.remove_file(record);
}

void remove_staged_file(const RawContext& ctx, const std::string& staged) {
  if (!tag_of(staged)) return;
  // The file goes before its record: a stop between the two leaves a record the next start can
  // drop, not a file that nothing points to.
  if (ctx.fs.exists(staged)) (void)ctx.fs.remove_file(staged);
  disown_staged_file(ctx, staged);
}

void remove_owned_leftovers(const RawContext& ctx) {
  auto folder = raw_data_dir(ctx);
  if (!folder) return;
  auto entries = ctx.fs.list_dir(*folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string_view name = e.name;
    if (!name.starts_with(kRecordPrefix) || !is_tag(name.substr(kRecordPrefix.size()))) continue;
    const std::string record = *folder + "/" + e.name;
    auto path = ctx.fs.read_file(record);
    // A record that cannot be read is kept, as the file it names is unknown.
    if (!path) continue;
    // Only a staged name of this very record is removed: a record can never
    // make the application delete any other file.
    auto tag = tag_of(*path);
    if (tag && *tag == name.substr(kRecordPrefix.size()) && !path->empty() && path->front() == '/' &&
        ctx.fs.exists(*path) && !ctx.fs.remove_file(*path))
      continue;  // it stays recorded for the next start
    (void)ctx.fs.remove_file(record);
  }
}

}  // namespace velmora::raw
