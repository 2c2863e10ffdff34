#include "raw/RawSessions.h"

#include "common/JsonText.h"
#include "raw/RawPaths.h"
#include "raw/RestoreJournal.h"

#include <mutex>
#include <optional>
#include <set>

namespace velmora::raw {

namespace {

// The uuids of staged trees that a read of a backup holds for its exchange.
std::mutex held_mutex;
std::set<std::string> held_uuids;

bool is_held(const std::string& uuid) {
  std::lock_guard lock(held_mutex);
  return held_uuids.count(uuid) != 0;
}

constexpr const char* kRoots[] = {"zuzu-raw", "thorax-raw"};
constexpr std::string_view kJournalPrefix = "raw-restore-";
constexpr std::string_view kForward = ".forward";
constexpr std::string_view kBack = ".back";

// A journal that did not reach ".back" is finished forward: every root whose
// new tree still waits beside it gets it, then the old copies go.
bool finish_forward(FileSystem& fs, const std::string& parent, const std::string& uuid) {
  return forward_roots(fs, parent, uuid, std::vector<std::string>(std::begin(kRoots), std::end(kRoots)), false);
}

// A ".back" journal is rolled back: each root gets its old data again. The
// journal says which roots had a live folder before the restore.
bool finish_back(FileSystem& fs, const std::string& parent, const std::string& uuid, const std::string& journal) {
  auto text = fs.read_file(journal);
  if (!text) return false;
  Json existed = parse_json_text<Json>(*text);
  if (!existed.is_object()) return false;
  std::vector<std::pair<std::string, bool>> roots;
  for (const char* root : kRoots) {
    auto flag = existed.find(root);
    if (flag == existed.end() || !flag->is_boolean()) return false;
    roots.emplace_back(root, flag->get<bool>());
  }
  return roll_back_roots(fs, parent, uuid, roots);
}

// Ids first, then every value must be an array.
Result<void> validate_map(const Json& map, const char* not_array_text, RawDevice device) {
  if (!map.is_object()) return make_error(not_array_text);
  for (const auto& [account, sessions] : map.items()) {
    if (auto r = validate_raw_id(account, device, kMaxRawAccountIdBytes); !r) return r;
    if (!sessions.is_object()) return make_error(not_array_text);
    for (const auto& [session, samples] : sessions.items()) {
      if (auto r = validate_raw_id(session, device); !r) return r;
      if (!samples.is_array()) return make_error(not_array_text);
    }
  }
  return {};
}

// Writes every session of the map under `folder`. Each file is flushed; the
// folders are flushed once at the end by flush_tree.
Result<void> write_raw_session_map(FileSystem& fs, const std::string& folder, const Json& map, RawDevice device) {
  for (const auto& [account, sessions] : map.items()) {
    for (const auto& [session, samples] : sessions.items()) {
      auto path = raw_session_path(folder, account, session, device);
      if (!path) return make_error(path.error());
      if (auto r = write_json_atomic(fs, *path, samples, /*sync_folder=*/false, device); !r) return r;
    }
  }
  return {};
}

// Flushes the folders of a freshly written tree: every participant folder that
// received files, then the tree's own folder.
Result<void> flush_tree(FileSystem& fs, const std::string& folder, const Json& map) {
  for (const auto& [account, sessions] : map.items()) {
    if (sessions.empty()) continue;
    if (auto r = fs.sync_dir(folder + "/" + account); !r) return r;
  }
  return fs.sync_dir(folder);
}

}  // namespace

void recover_raw_dirs(const RawContext& ctx) {
  FileSystem& fs = ctx.fs;
  auto data = raw_data_dir(ctx);
  if (!data) return;
  const std::string parent = *data;
  auto entries = fs.list_dir(parent);
  if (!entries) return;
  // 1. Two-device restores that did not finish. A journal that cannot be
  //    settled now stays, and so do the folders of its restore.
  std::set<std::string> unsettled;
  bool changed = false;
  for (const auto& e : *entries) {
    // A restore of the document with the roots: the store file decides. One
    // under way in this process is left to it, with its old copies.
    if (auto document = document_journal_uuid(e.name)) {
      if (is_held(*document) || !is_settled(settle_document_restore(ctx, *document)))
        unsettled.insert(*document);
      changed = true;
      continue;
    }
    auto forward = uuid_between(e.name, kJournalPrefix, kForward);
    auto back = uuid_between(e.name, kJournalPrefix, kBack);
    if (!forward && !back) continue;
    const std::string journal = parent + "/" + e.name;
    const bool settled = forward ? finish_forward(fs, parent, *forward) : finish_back(fs, parent, *back, journal);
    changed = true;
    if (settled && fs.sync_dir(parent) && fs.remove_all(journal)) continue;
    unsettled.insert(forward ? *forward : *back);
  }
  if (changed) {
    entries = fs.list_dir(parent);
    if (!entries) return;
  }
  // 2. Per root: left-over new trees go; a missing live root comes back from
  //    its newest old copy.
  std::vector<std::string> stale;  // old copies of roots that stand whole
  for (const char* root : kRoots) {
    const std::string live = parent + "/" + root;
    const std::string restore_prefix = std::string(root) + std::string(kStagedRootMark);
    const std::string previous_prefix = std::string(root) + std::string(kPreviousRootMark);
    std::vector<std::string> copies;
    std::string newest;
    std::int64_t newest_at = 0;
    for (const auto& e : *entries) {
      if (auto uuid = uuid_between(e.name, restore_prefix, ""); uuid && !unsettled.count(*uuid) && !is_held(*uuid)) {
        (void)fs.remove_all(parent + "/" + e.name);
        changed = true;
      } else if (auto old = uuid_between(e.name, previous_prefix, ""); old && !unsettled.count(*old)) {
        const std::string path = parent + "/" + e.name;
        copies.push_back(path);
        const std::int64_t at = fs.changed_at(path);
        if (newest.empty() || at > newest_at) {
          newest = path;
          newest_at = at;
        }
      }
    }
    if (!newest.empty() && !fs.exists(live)) {
      if (!fs.rename(newest, live)) continue;  // no live root yet: every copy stays
      changed = true;
      std::erase(copies, newest);
    }
    // A live root that stands is whole (it only ever arrives by a move of a
    // flushed tree), so any old copy beside it, whole or partly removed, is
    // one a restore could not clear away.
    if (fs.exists(live)) stale.insert(stale.end(), copies.begin(), copies.end());
  }
  if (!changed && stale.empty()) return;
  // The old copies go only once the roots' moves are on disk: never while one
  // may still be the only complete copy after a power cut.
  if (!fs.sync_dir(parent)) return;
  for (const auto& path : stale) (void)fs.remove_all(path);
}

Result<void> live_roots_stay(const RawContext& ctx) {
  auto data = raw_data_dir(ctx);
  if (!data) return make_error(data.error());
  auto entries = ctx.fs.list_dir(*data);
  if (!entries) return {};
  for (const auto& e : *entries) {
    auto uuid = document_journal_uuid(e.name);
    if (!uuid || is_held(*uuid) || !document_restore_goes_back(ctx, *uuid)) continue;
    return make_error("上一次备份恢复尚未撤销完成，为免本次原始数据随之丢失，暂不保存。请确认磁盘空间充足后重新启动软件");
  }
  return {};
}

void remove_staged_session_files(const RawContext& ctx) {
  FileSystem& fs = ctx.fs;
  auto data = raw_data_dir(ctx);
  if (!data) return;
  constexpr std::string_view kStaged = ".json.staged";
  for (const char* root : kRoots) {
    const std::string live = *data + "/" + root;
    auto accounts = fs.list_dir(live);
    if (!accounts) continue;
    for (const auto& account : *accounts) {
      const std::string folder = live + "/" + account.name;
      auto files = fs.list_dir(folder);  // a participant's folder; anything else is no list
      if (!files) continue;
      for (const auto& f : *files)
        if (f.name.size() > kStaged.size() && f.name.ends_with(kStaged)) (void)fs.remove_file(folder + "/" + f.name);
    }
  }
}

namespace {

// 2.-3. of the head-only restore: the live root's parent.
Result<std::string> head_parent(const RawContext& ctx) {
  auto live = raw_root_dir(ctx, RawDevice::zuzu);
  if (!live) return make_error(live.error());
  std::string parent = parent_of(*live);
  if (parent.empty()) return make_error("颈部训练数据目录无效");
  return parent;
}

}  // namespace

Result<std::string> stage_raw_session_maps(const RawContext& ctx, const Json& sessions, const Json* thorax_sessions) {
  FileSystem& fs = ctx.fs;
  const char* invalid = thorax_sessions ? "备份中的原始姿态数据格式无效" : "备份中的颈部训练原始数据格式无效";
  if (auto r = validate_map(sessions, invalid, RawDevice::zuzu); !r) return make_error(r.error());
  if (thorax_sessions) {
    if (auto r = validate_map(*thorax_sessions, invalid, RawDevice::thorax); !r) return make_error(r.error());
  }
  auto found = head_parent(ctx);
  if (!found) return make_error(found.error());
  const std::string& parent = *found;
  if (auto r = fs.create_dirs(parent); !r) return make_error(raw_device_texts(RawDevice::zuzu).dir_not_created + r.error());
  recover_raw_dirs(ctx);
  const std::string uuid = random_uuid(fs);
  hold_restore_dirs(uuid);
  RootPaths head = root_paths(parent, "zuzu-raw", uuid);
  RootPaths chest = root_paths(parent, "thorax-raw", uuid);
  auto staged = [&]() -> Result<void> {
    if (auto r = fs.create_dir(head.restore); !r) return make_error("无法创建原始数据恢复目录：" + r.error());
    if (thorax_sessions) {
      if (auto r = fs.create_dir(chest.restore); !r) return make_error("无法创建原始数据恢复目录：" + r.error());
    }
    if (auto r = write_raw_session_map(fs, head.restore, sessions, RawDevice::zuzu); !r) return r;
    if (thorax_sessions) {
      if (auto r = write_raw_session_map(fs, chest.restore, *thorax_sessions, RawDevice::thorax); !r) return r;
    }
    // A tree's folders are that tree's device's; the data folder is worded
    // as a head-only exchange words it.
    if (auto r = flush_tree(fs, head.restore, sessions); !r)
      return make_error(raw_device_texts(RawDevice::zuzu).not_written + r.error());
    if (thorax_sessions) {
      if (auto r = flush_tree(fs, chest.restore, *thorax_sessions); !r)
        return make_error(raw_device_texts(RawDevice::thorax).not_written + r.error());
    }
    if (auto r = fs.sync_dir(parent); !r) return make_error(raw_device_texts(RawDevice::zuzu).not_written + r.error());
    return {};
  }();
  if (!staged) {
    for (const RootPaths* p : {&head, &chest}) {
      if (fs.exists(p->restore)) (void)fs.remove_all(p->restore);
    }
    release_restore_dirs(uuid);
    return make_error(staged.error());
  }
  return uuid;
}

void hold_restore_dirs(const std::string& uuid) {
  std::lock_guard lock(held_mutex);
  held_uuids.insert(uuid);
}

void release_restore_dirs(const std::string& uuid) {
  std::lock_guard lock(held_mutex);
  held_uuids.erase(uuid);
}

std::string both_roots_failure(bool chest_sessions, const std::string& error) {
  return chest_sessions ? "双设备原始数据恢复失败：" + error : error;
}

}  // namespace velmora::raw
