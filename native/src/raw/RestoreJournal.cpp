#include "raw/RestoreJournal.h"

#include "common/JsonText.h"
#include "raw/RawPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

namespace velmora::raw {

namespace {

constexpr std::string_view kPrefix = "raw-restore-";
constexpr std::string_view kSuffix = ".document";

std::string journal_of(const std::string& parent, const std::string& uuid) {
  return parent + "/" + std::string(kPrefix) + uuid + std::string(kSuffix);
}

// What a journal says: the store and its mark, for each root of the
// restore whether it had a live folder before, and the direction once it
// has been decided.
struct Journal {
  RestoreDocument document;
  std::vector<std::pair<std::string, bool>> roots;  // head first
  std::optional<bool> forward = std::nullopt;
};

std::string journal_text(const Journal& j) {
  Json text = {{"store", j.document.store},
               {"key", j.document.key},
               {"member", j.document.member},
               {"roots", Json::object()}};
  for (const auto& [name, had] : j.roots) text["roots"][name] = had;
  if (j.forward) text["decided"] = *j.forward ? "forward" : "back";
  return text.dump();
}

std::optional<Journal> parse_journal(const std::string& text) {
  Json value = parse_json_text<Json>(text);
  if (!value.is_object()) return std::nullopt;
  auto store = value.find("store");
  auto key = value.find("key");
  auto member = value.find("member");
  auto roots = value.find("roots");
  if (store == value.end() || !store->is_string() || key == value.end() || !key->is_string()) return std::nullopt;
  if (member == value.end() || !member->is_string()) return std::nullopt;
  if (roots == value.end() || !roots->is_object()) return std::nullopt;
  Journal j{{store->get<std::string>(), key->get<std::string>(), member->get<std::string>()}, {}, std::nullopt};
  if (!is_plain_file_name(j.document.store)) return std::nullopt;
  for (const char* name : {"zuzu-raw", "thorax-raw"}) {
    auto had = roots->find(name);
    if (had == roots->end()) continue;
    if (!had->is_boolean()) return std::nullopt;
    j.roots.emplace_back(name, had->get<bool>());
  }
  if (j.roots.empty() || j.roots.front().first != "zuzu-raw") return std::nullopt;
  if (auto decided = value.find("decided"); decided != value.end()) {
    if (*decided == "forward") j.forward = true;
    else if (*decided == "back") j.forward = false;
    else return std::nullopt;
  }
  return j;
}

// The journal's rewrite: "<journal>.staged", flushed, moved over it.
std::string rewrite_of(const std::string& journal) { return journal + ".staged"; }

// The direction written into the journal, flushed, before any root moves
// for it: from here on the journal alone decides, whatever the store file
// says later (the page's next save no longer carries the mark).
bool record_direction(FileSystem& fs, const std::string& parent, const std::string& journal, Journal& j,
                      bool forward) {
  j.forward = forward;
  const std::string staged = rewrite_of(journal);
  if (fs.exists(staged) && !fs.remove_file(staged)) return false;
  if (!write_whole_file(fs, staged, journal_text(j))) return false;
  if (!fs.rename(staged, journal)) {
    (void)fs.remove_file(staged);
    return false;
  }
  return static_cast<bool>(fs.sync_dir(parent));
}

// The old roots come back and the new ones go, flushed.
bool roll_back(FileSystem& fs, const std::string& parent, const std::string& uuid, const Journal& j) {
  return roll_back_roots(fs, parent, uuid, j.roots) && fs.sync_dir(parent);
}

// The exchange is finished (should a tree still wait) and the old roots go,
// once the exchange is on disk.
bool go_forward(FileSystem& fs, const std::string& parent, const std::string& uuid, const Journal& j) {
  std::vector<std::string> names;
  for (const auto& [name, had] : j.roots) names.push_back(name);
  return forward_roots(fs, parent, uuid, names, true);
}

// The journal goes last: until then a kill is settled the same way again.
bool drop_journal(FileSystem& fs, const std::string& parent, const std::string& journal) {
  if (const std::string staged = rewrite_of(journal); fs.exists(staged) && !fs.remove_file(staged)) return false;
  if (fs.exists(journal) && !fs.remove_file(journal)) return false;
  (void)fs.sync_dir(parent);
  return true;
}

// Finds {key: {member: "<text>"}} at the top of a JSON text as it streams
// past; the last occurrence counts, as it does for a reader of the whole.
class MarkReader final : public nlohmann::json_sax<Json> {
 public:
  MarkReader(const std::string& key, const std::string& member) : key_(key), member_(member) {}
  std::optional<std::string> found;
  bool object = false;
  bool failed = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 2 && in_doc_ && at_member_) {
      found = value;
      at_member_ = false;
      return true;
    }
    return scalar();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object = true;
    const bool doc = depth_ == 1 && at_doc_;
    scalar();
    in_doc_ = in_doc_ || doc;
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    scalar();
    ++depth_;
    return true;
  }
  bool end_object() override {
    if (--depth_ == 1) in_doc_ = false;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) at_doc_ = name == key_;
    if (depth_ == 2 && in_doc_) at_member_ = name == member_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  // A value that is not the mark's text where the mark (or its document)
  // stands takes the earlier one's place.
  bool scalar() {
    if ((depth_ == 1 && at_doc_) || (depth_ == 2 && in_doc_ && at_member_)) found.reset();
    at_doc_ = false;
    at_member_ = false;
    return true;
  }
  const std::string& key_;
  const std::string& member_;
  int depth_ = 0;
  bool at_doc_ = false;     // the value of `key` at the top comes next
  bool in_doc_ = false;     // inside that value
  bool at_member_ = false;  // the value of `member` in it comes next
};

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

std::optional<std::string> document_journal_uuid(std::string_view name) {
  return uuid_between(name, kPrefix, kSuffix);
}

Result<std::optional<std::string>> stored_mark(const std::string& path, const std::string& key,
                                               const std::string& member) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return make_error(os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return make_error("不是普通文件");
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(os_error_text(errno));
  MarkReader reader(key, member);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (in.bad()) return make_error(os_error_text(EIO));
  if (!parsed || reader.failed || !reader.object) return make_error("存储文件已损坏，无法解析");
  return reader.found;
}

Result<void> begin_document_restore(const RawContext& ctx, const std::string& uuid, bool with_thorax,
                                    const RestoreDocument& document, bool two_device_text) {
  FileSystem& fs = ctx.fs;
  auto worded = [two_device_text](const std::string& text) { return both_roots_failure(two_device_text, text); };
  if (!is_plain_file_name(document.store)) return make_error(worded("数据文件名无效：" + document.store));
  auto parent = raw_data_dir(ctx);
  if (!parent) return make_error(worded(parent.error()));
  // Other restores a crash left are settled first; this one is held.
  recover_raw_dirs(ctx);
  Journal journal{document, {}, std::nullopt};
  std::vector<RootPaths> roots{root_paths(*parent, "zuzu-raw", uuid)};
  if (with_thorax) roots.push_back(root_paths(*parent, "thorax-raw", uuid));
  for (const RootPaths& p : roots) {
    if (!fs.exists(p.restore)) return make_error(worded("没有待恢复的原始数据"));
    journal.roots.emplace_back(p.name, fs.exists(p.live));
  }

  // 1. The journal, flushed with its entry before any live root moves.
  const std::string path = journal_of(*parent, uuid);
  {
    // Nothing has moved: on a failure the journal goes, the trees wait for
    // their discard.
    if (auto wrote = write_whole_file(fs, path, journal_text(journal)); !wrote)
      return make_error(worded("无法暂存现有原始数据：" + wrote.error()));
    if (auto synced = fs.sync_dir(*parent); !synced) {
      (void)fs.remove_file(path);
      return make_error(worded("无法暂存现有原始数据：" + synced.error()));
    }
  }

  // 2. Root by root: the live one aside, the new one in; then the folder.
  auto failed = [&](const std::string& text) -> Result<void> {
    // Back, whatever a store file says later; should even that not be
    // written, the store never carries this restore's mark either.
    (void)record_direction(fs, *parent, path, journal, false);
    if (roll_back(fs, *parent, uuid, journal) && drop_journal(fs, *parent, path)) {
      release_restore_dirs(uuid);
      return make_error(worded(text));
    }
    // What could not be undone now is undone by the journal later (the
    // store never carries this restore's mark).
    return make_error(worded(text + "；恢复前副本保留，回退异常"));
  };
  for (const RootPaths& p : roots) {
    if (fs.exists(p.live)) {
      if (auto r = fs.rename(p.live, p.previous); !r) return failed("无法暂存现有原始数据：" + r.error());
    }
    if (auto r = fs.rename(p.restore, p.live); !r) return failed("无法启用恢复后的原始数据：" + r.error());
  }
  if (auto r = fs.sync_dir(*parent); !r) return failed("无法启用恢复后的原始数据：" + r.error());
  return {};
}

RestoreOutcome settle_document_restore(const RawContext& ctx, const std::string& uuid) {
  FileSystem& fs = ctx.fs;
  // The page names the restore: only a uuid ever becomes part of a path.
  if (!document_journal_uuid(std::string(kPrefix) + uuid + std::string(kSuffix))) return RestoreOutcome::unsettled;
  auto parent = raw_data_dir(ctx);
  if (!parent) return RestoreOutcome::unsettled;
  const std::string path = journal_of(*parent, uuid);
  if (!fs.exists(path)) return RestoreOutcome::none;
  auto text = fs.read_file(path);
  if (!text) return RestoreOutcome::unsettled;
  auto journal = parse_journal(*text);
  if (!journal) {
    // Cut short before it was flushed: nothing has moved yet (the roots
    // move only after the journal is on disk), so the new trees go.
    for (const char* name : {"zuzu-raw", "thorax-raw"}) {
      const RootPaths p = root_paths(*parent, name, uuid);
      if (fs.exists(p.previous)) return RestoreOutcome::unsettled;
      if (fs.exists(p.restore) && !fs.remove_all(p.restore)) return RestoreOutcome::unsettled;
    }
    if (!drop_journal(fs, *parent, path)) return RestoreOutcome::unsettled;
    release_restore_dirs(uuid);
    return RestoreOutcome::back;
  }
  const std::string store = *parent + "/" + journal->document.store;
  if (!journal->forward) {
    // The store file decides, once: until it can be read, all stays.
    auto mark = stored_mark(store, journal->document.key, journal->document.member);
    if (!mark) return RestoreOutcome::unsettled;
    if (!record_direction(fs, *parent, path, *journal, mark->has_value() && **mark == uuid))
      return RestoreOutcome::unsettled;
  } else if (const std::string staged = rewrite_of(path); fs.exists(staged)) {
    (void)fs.remove_file(staged);  // a rewrite cut short after the direction was on disk
  }
  // No save can turn it any more: nothing need wait for this process's page.
  release_restore_dirs(uuid);
  const bool forward = *journal->forward;
  const RestoreOutcome pending = forward ? RestoreOutcome::forward_pending : RestoreOutcome::back_pending;
  const bool done = forward ? go_forward(fs, *parent, uuid, *journal) : roll_back(fs, *parent, uuid, *journal);
  if (!done) return pending;
  // A store save cut short by the same crash leaves its staged file.
  if (const std::string staged = store + ".staged"; fs.exists(staged)) (void)fs.remove_file(staged);
  if (!drop_journal(fs, *parent, path)) return pending;
  return forward ? RestoreOutcome::forward : RestoreOutcome::back;
}

bool document_restore_goes_back(const RawContext& ctx, const std::string& uuid) {
  auto parent = raw_data_dir(ctx);
  if (!parent) return true;
  const std::string path = journal_of(*parent, uuid);
  if (!ctx.fs.exists(path)) return false;
  auto text = ctx.fs.read_file(path);
  if (!text) return true;
  auto journal = parse_journal(*text);
  if (!journal) return true;  // settled back once it can be
  if (journal->forward) return !*journal->forward;
  auto mark = stored_mark(*parent + "/" + journal->document.store, journal->document.key, journal->document.member);
  return !mark || !mark->has_value() || **mark != uuid;
}

bool roll_back_roots(FileSystem& fs, const std::string& data, const std::string& uuid,
                     const std::vector<std::pair<std::string, bool>>& roots) {
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    const RootPaths p = root_paths(data, it->first, uuid);
    const bool had = it->second;
    if (fs.exists(p.restore)) {
      // Never exchanged: the live folder is the old one, or it waits aside.
      if (!fs.remove_all(p.restore)) return false;
      if (had && !fs.exists(p.live) && fs.exists(p.previous) && !fs.rename(p.previous, p.live)) return false;
    } else if (had) {
      // Exchanged: the new tree (or what is left of it) gives way to the old.
      if (fs.exists(p.previous)) {
        if (fs.exists(p.live) && !fs.remove_all(p.live)) return false;
        if (!fs.rename(p.previous, p.live)) return false;
      }
    } else if (fs.exists(p.live) && !fs.remove_all(p.live)) {
      return false;
    }
  }
  return true;
}

bool forward_roots(FileSystem& fs, const std::string& data, const std::string& uuid,
                   const std::vector<std::string>& roots, bool strict) {
  for (const auto& name : roots) {
    const RootPaths p = root_paths(data, name, uuid);
    if (!fs.exists(p.restore)) continue;  // exchanged already
    if (fs.exists(p.live)) {
      if (fs.exists(p.previous)) return false;
      if (!fs.rename(p.live, p.previous)) return false;
    }
    if (!fs.rename(p.restore, p.live)) return false;
  }
  if (!fs.sync_dir(data)) return false;
  for (const auto& name : roots) {
    const RootPaths p = root_paths(data, name, uuid);
    // An old root goes only beside a live one: never the only copy.
    if (!fs.exists(p.live) || !fs.exists(p.previous)) continue;
    if (!fs.remove_all(p.previous) && strict) return false;
  }
  return true;
}

std::vector<std::pair<std::string, RestoreOutcome>> settle_document_restores(const RawContext& ctx) {
  std::vector<std::pair<std::string, RestoreOutcome>> out;
  auto parent = raw_data_dir(ctx);
  if (!parent) return out;
  auto entries = ctx.fs.list_dir(*parent);
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (auto uuid = document_journal_uuid(e.name)) out.emplace_back(*uuid, settle_document_restore(ctx, *uuid));
  }
  return out;
}

}  // namespace velmora::raw
