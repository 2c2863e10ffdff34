// plugin:store|*: JSON key-value stores kept in memory and written to a file
// in the data folder on save (and for every open store at exit).
//
// A store is named by a plain file name. The same name always gives the same
// store (one resource id) for the life of the process. A file that exists but
// cannot be read or parsed makes load fail and is never written: the data in
// it stays as it was for whoever can repair it. A save whose text is what the
// file already holds (as this process last read or wrote it, and the file
// has not changed since) writes nothing.
//
// Each value is held as its compact JSON text, exactly as the file holds it
// (the JSON library's compact dump() of the value, object members in key
// order), never as a tree: a document of tens of thousands of sessions costs
// its text, once, and a copy of it into another key or store shares it. A value that comes as text is checked and rewritten in
// that form as it is read, without a tree; a file is split into its keys'
// texts the same way.
//
// Two bounds decide load, set and save alike: each store file's size, and
// what all the open stores take in memory together (their keys, each text
// once however many keys and stores share it, the copies a read of the
// largest text makes on the way to the page, and the pieces of sets still
// arriving). A file past either is never read, so a set or copy that would
// pass one is refused and changes nothing, and a save of a store past one
// (after a load with large defaults, or a reset to them) is refused and
// leaves the file as it was. The store keeps the size each key takes, so a
// set costs the new value, never the whole store.
#include "host/Core.h"
#include "host/components/Components.h"

#include "common/JsonText.h"
#include "host/components/CompactJson.h"
#include "host/components/FileStamp.h"
#include "quickjson/QuickJson.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace velmora::host {
namespace fs = std::filesystem;

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

namespace {

// A digest of a file's text: what a save compares its text with, so that
// the store never keeps a second copy of a large file.
using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

class Digester {
 public:
  Digester() {
    static const int ready = sodium_init();  // picks the fastest implementation; idempotent
    (void)ready;
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES);
  }
  void add(std::string_view bytes) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  Digest done() {
    Digest digest{};
    crypto_generichash_final(&state_, digest.data(), digest.size());
    return digest;
  }

 private:
  crypto_generichash_state state_{};
};

// What the store's file is known to hold.
struct OnDisk {
  Digest digest{};
  FileStamp stamp;
};

// Each key's value as its compact JSON text, shared (never copied) between
// the keys and stores that hold the same value: a copy of a document into
// another key or store costs nothing more.
using Text = std::shared_ptr<const std::string>;
using Texts = std::map<std::string, Text, std::less<>>;

Text text_of(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

struct StoreData {
  std::uint64_t rid = 0;
  std::string name;
  fs::path file;
  Texts defaults;
  Texts values;
  // Keys whose value is a default that no file could hold (a discarded
  // value given by a caller inside the process): a save refuses them.
  std::set<std::string, std::less<>> unstorable;
  std::set<std::string, std::less<>> unstorable_defaults;
  bool auto_save = false;
  bool unreadable = false;  // the file turned unreadable on reload: never write over it
  std::optional<OnDisk> on_disk;
  // The file's text's size with every key (store_text writes exactly this
  // many).
  std::uint64_t text_bytes = 2;
  // A set, delete, clear or reset since the file was last read or written:
  // only then can the text differ from `on_disk` (a save without one, such
  // as the one at exit, need not build the text to find it unchanged).
  bool edited = false;
};

// The compact text of a key, as the file writes it.
std::string key_text(std::string_view key) {
  return Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Bytes a key with a value of `value_bytes` adds to the file's text: its
// line's indent and separator, the quoted key, ": " and the value.
std::uint64_t entry_size(std::string_view key, std::uint64_t value_bytes) {
  return 6 + key_text(key).size() + value_bytes;
}

std::uint64_t text_size(const Texts& values) {
  std::uint64_t bytes = 2;
  for (const auto& [key, text] : values) bytes += entry_size(key, text->size());
  return bytes;
}

// What the memory bound counts: every key of every open store, each value's
// text once however many keys and stores share it, the copies a read of the
// largest text makes, and the texts of pieced sets still arriving.
class MemoryTally {
 public:
  void store() { bytes_ += 2; }
  // `text` names a text already held (counted once), or nothing for a new
  // text of `size` bytes.
  void entry(std::string_view key, const std::string* text, std::uint64_t size) {
    bytes_ += entry_size(key, 0);
    if (text && !seen_.insert(text).second) return;
    bytes_ += size;
    largest_ = std::max(largest_, size);
  }
  void entries(const Texts& values) {
    store();
    for (const auto& [key, text] : values) entry(key, text.get(), text->size());
  }
  // With an answer of `read` bytes on its way to the page.
  std::uint64_t total(std::uint64_t pending, std::uint64_t read = 0) const {
    return bytes_ + pending + kReadCopies * std::max(largest_, read);
  }

 private:
  std::uint64_t bytes_ = 0;
  std::uint64_t largest_ = 0;
  std::set<const std::string*> seen_;
};

// A change the memory bound is asked about before it is made: `key` of
// `store` holding `text` (a held text, counted once) or a new text of
// `bytes`; or the values of `replaced` (a new store when null) being
// `values`.
struct MemoryChange {
  const StoreData* store = nullptr;
  std::string_view key;
  const std::string* text = nullptr;
  std::uint64_t bytes = 0;
  bool replacing = false;
  const StoreData* replaced = nullptr;
  const Texts* values = nullptr;

  static MemoryChange setting(const StoreData& store, std::string_view key, const std::string* text,
                              std::uint64_t bytes) {
    MemoryChange change;
    change.store = &store;
    change.key = key;
    change.text = text;
    change.bytes = bytes;
    return change;
  }
  static MemoryChange replacing_values(const StoreData* replaced, const Texts& values) {
    MemoryChange change;
    change.replacing = true;
    change.replaced = replaced;
    change.values = &values;
    return change;
  }
};

// Whether `value` is written as a text that reads back at its place in the
// store file, one level below the file's object: no discarded value in it
// (written as "<discarded>", which no reader takes) and no nesting past the
// file's limit.
bool storable(const Json& value) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (v->is_discarded()) return false;
    if (!v->is_structured()) continue;
    if (depth + 1 > kJsonMaxDepth) return false;
    for (const Json& item : *v) pending.emplace_back(&item, depth + 1);
  }
  return true;
}

// A value's compact text, as the file holds it.
std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The compact text of a value given as JSON text, as it stands one level
// down in the store file: by the quick reader where it takes the text (a
// document of years of records, folded into the file, in a fraction of the
// time), else by the library's reader with its own limits and errors.
std::optional<std::string> stored_text(std::string_view text) {
  if (auto quick = quickjson::dump_text(text)) return quick;
  return compact_text(text, 1);
}

// The members of a file in the layout this store writes it in ("{", one
// member a line as `  "key": value`, "," after each but the last, "\n}"),
// each value read on its own by the quick reader into the library's
// compact text (the same bytes the library's own reader would give, at a
// fraction of its time: a start reads years of records); nothing for a text
// of any other layout, a key given twice, or a value the quick reader
// declines, which the library's reader then reads whole.
std::optional<MemberTexts> store_layout_texts(std::string_view text) {
  MemberTexts members;
  if (text == "{}") return members;
  if (!text.starts_with("{\n  ") || !text.ends_with("\n}")) return std::nullopt;
  std::string_view rest = text.substr(2, text.size() - 4);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("  \"")) return std::nullopt;
    line.remove_prefix(2);
    if (!rest.empty()) {
      if (!line.ends_with(',')) return std::nullopt;
      line.remove_suffix(1);
    }
    // The key: a JSON string up to its closing quote, then ": ".
    std::size_t close = 1;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    if (close >= line.size() || line.substr(close + 1, 2) != ": ") return std::nullopt;
    Json key = Json::parse(line.substr(0, close + 1), nullptr, false);
    if (!key.is_string()) return std::nullopt;
    auto value = quickjson::dump_text(line.substr(close + 3));
    if (!value || !members.try_emplace(key.get<std::string>(), std::move(*value)).second) return std::nullopt;
  }
  return members;
}

class StoreComponent final : public Component {
 public:
  StoreComponent(raw::FileSystem& files, std::uint64_t max_bytes, std::uint64_t max_memory)
      : files_(files), max_bytes_(max_bytes), max_memory_(max_memory) {}
  std::string name() const override { return "store"; }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "load") return load(call), true;
    if (command == "get_store") return get_store(call), true;
    if (command == "set_piece" || command == "set_end" || command == "set_abort") return pieced_set(command, call), true;
    static const std::vector<std::string_view> by_rid = {"get",    "set",     "delete", "has",   "keys",
                                                         "values", "entries", "length", "clear", "reset",
                                                         "reload", "save",    "usage",  "copy_from",
                                                         "set_begin"};
    if (std::find(by_rid.begin(), by_rid.end(), command) == by_rid.end()) return false;
    auto rid = call.arg<std::uint64_t>("rid");
    if (!rid) return call.reject_text(rid.error()), true;
    std::lock_guard lock(mutex_);
    auto it = stores_.find(*rid);
    if (it == stores_.end()) return call.reject_text("存储不存在或已经关闭"), true;
    StoreData& store = it->second;
    Texts& v = store.values;
    if (command == "get") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      auto found = v.find(*key);
      if (found == v.end()) return call.resolve("[null,false]"), true;
      // Its size is known: the answer is held once, never regrown.
      std::string text;
      text.reserve(found->second->size() + 7);
      text.push_back('[');  // not text = "[": GCC 12 at -O3 warns of an overlap there (-Wrestrict)
      text += *found->second;
      text += ",true]";
      call.resolve(std::move(text));
    } else if (command == "set") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      // The value comes as JSON ("value"), as the JSON text of it ("json") or
      // as the name of the key that holds it ("from"): a page that already
      // holds a document's text, or knows the store holds it, need not have a
      // large value serialised and sent once more.
      auto from = call.optional_arg<std::string>("from");
      if (!from) return call.reject_text(from.error()), true;
      std::string text;
      Text shared;  // the text of another key, held by both once it is known to fit
      if (*from) {
        auto source = v.find(**from);
        if (source == v.end()) return call.reject_text("存储中没有该键：" + **from), true;
        shared = source->second;
      } else if (Json json = call.take_arg("json"); !json.is_null()) {
        // Taken out of the arguments and read into the file's form without
        // a tree: the value is held as its text, once. It sits one level
        // down in the store file, which is read back under the same nesting
        // limit.
        if (!json.is_string())
          return call.reject_text(argument_error(call.command(), "json", "值的类型不对（应为文本）")), true;
        auto compact = stored_text(json.get_ref<const std::string&>());
        if (!compact) return call.reject_text("存储的值不是有效的 JSON"), true;
        text = std::move(*compact);
      } else {
        Json value = call.take_arg("value");
        if (!storable(value)) return call.reject_text("存储的值不是有效的 JSON"), true;
        text = dumped(value);
      }
      if (refused_past_bounds(call, store, *key, shared ? shared.get() : nullptr, shared ? shared->size() : text.size()))
        return true;
      put(store, *key, shared ? std::move(shared) : text_of(std::move(text)));
      answer_changed(call, store);
    } else if (command == "copy_from") {
      // A key's value copied from a key of another open store (or of this
      // one) inside the host: a page that knows a store holds a value need
      // not send it again to keep a copy of it in another file. Held to the
      // bounds of a set; the source is left as it is.
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      auto from_rid = call.arg<std::uint64_t>("fromRid");
      if (!from_rid) return call.reject_text(from_rid.error()), true;
      auto from_key = call.arg<std::string>("fromKey");
      if (!from_key) return call.reject_text(from_key.error()), true;
      auto from = stores_.find(*from_rid);
      if (from == stores_.end()) return call.reject_text("复制来源的存储不存在或已经关闭"), true;
      auto source = from->second.values.find(*from_key);
      if (source == from->second.values.end())
        return call.reject_text("存储 " + from->second.name + " 中没有该键：" + *from_key), true;
      if (from->second.unstorable.contains(*from_key)) return call.reject_text("存储的值不是有效的 JSON"), true;
      Text shared = source->second;
      if (refused_past_bounds(call, store, *key, shared.get(), shared->size())) return true;
      put(store, *key, std::move(shared));
      answer_changed(call, store);
    } else if (command == "delete") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      auto found = v.find(*key);
      const bool removed = found != v.end();
      if (removed) {
        store.text_bytes -= entry_size(*key, found->second->size());
        v.erase(found);
        store.unstorable.erase(*key);
        store.edited = true;
      }
      if (store.auto_save && removed) {
        if (auto saved = save(store); !saved) return call.reject_error(saved.failure()), true;
      }
      call.resolve_json(removed);
    } else if (command == "has") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      call.resolve_json(v.contains(*key));
    } else if (command == "keys") {
      Json out = Json::array();
      for (const auto& [k, text] : v) out.push_back(k);
      call.resolve_json(out);
    } else if (command == "values" || command == "entries") {
      // Every value at once: written from the stored texts as a get is (the
      // answer is at most the file's text), and only while its copies on
      // the way to the page keep the stores within their memory bound.
      if (memory({}, store.text_bytes) > max_memory_)
        return call.reject_text("存储 " + store.name + " 过大，无法一次读出全部的值"), true;
      const bool entries = command == "entries";
      std::string text;
      text.reserve(static_cast<std::size_t>(store.text_bytes));
      text.push_back('[');  // not text = "[": GCC 12 at -O3 warns of an overlap there (-Wrestrict)
      for (const auto& [k, value] : v) {
        if (text.size() > 1) text += ',';
        if (entries) {
          text += '[';
          text += key_text(k);
          text += ',';
        }
        text += *value;
        if (entries) text += ']';
      }
      text += ']';
      call.resolve(std::move(text));
    } else if (command == "length") {
      call.resolve_json(v.size());
    } else if (command == "usage") {
      // How full the store's file is against its bound, and the memory of
      // all the stores against theirs: what a page needs to warn well
      // before a set or save is refused.
      call.resolve_json(Json{
          {"bytes", store.text_bytes}, {"maxBytes", max_bytes_}, {"memory", memory()}, {"maxMemory", max_memory_}});
    } else if (command == "clear") {
      v.clear();
      store.unstorable.clear();
      store.text_bytes = text_size(v);
      store.edited = true;
      answer_changed(call, store);
    } else if (command == "reset") {
      v = store.defaults;
      store.unstorable = store.unstorable_defaults;
      store.text_bytes = text_size(v);
      store.edited = true;
      answer_changed(call, store);
    } else if (command == "reload") {
      std::optional<OnDisk> seen;
      auto read = read_file(store.file, &seen);
      if (!read) {
        store.on_disk.reset();
        store.unreadable = true;
        return call.reject_text(read.error(), error_kind::unreadable), true;
      }
      // A file this store could hold alone, but not beside what the other
      // stores hold now: nothing changes (the file is not taken for
      // unreadable).
      if (read->has_value()) share_held_texts(**read);
      if (read->has_value() && memory(MemoryChange::replacing_values(&store, **read)) > max_memory_)
        return call.reject_text(not_read_for_memory(store.name), error_kind::full), true;
      store.on_disk = std::move(seen);
      store.unreadable = false;
      if (read->has_value()) {
        v = std::move(**read);
        store.unstorable.clear();
        store.text_bytes = text_size(v);
        store.edited = false;
      }
      call.resolve("null");
    } else if (command == "save") {
      if (auto saved = save(store); !saved) return call.reject_error(saved.failure()), true;
      call.resolve("null");
    } else if (command == "set_begin") {
      begin_pieced_set(call, store);
    }
    return true;
  }

  void on_exit(AppHandle&) override {
    std::lock_guard lock(mutex_);
    drop_pieced_sets();
    for (auto& [rid, store] : stores_) {
      if (auto saved = save(store); !saved) std::cerr << saved.error() + '\n' << std::flush;
    }
  }

 private:
  // Nothing when no file stands there; an error when what stands there
  // cannot be read or parsed. Only a regular file is read (a link to one is
  // followed), without blocking and up to the bound: a FIFO, a device,
  // a folder or a dangling link is unreadable, so the store never starts
  // empty over it and never writes over it.
  // `seen` gets what the file held (nothing when it is missing or unreadable).
  Result<std::optional<Texts>> read_file(const fs::path& file, std::optional<OnDisk>* seen) const {
    const std::string name = file.filename().string();
    if (seen) seen->reset();
    auto failed = [&](const std::string& why) { return make_error("无法读取存储文件 " + name + "：" + why); };
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      struct stat st {};
      if (err == ENOENT && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::optional<Texts>{};
      return failed(os_error_text(err));
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return failed(os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return failed("不是普通文件");
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes_) {
      ::close(fd);
      return failed("文件过大");
    }
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return failed(os_error_text(err));
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > max_bytes_) {  // it grew while being read
        ::close(fd);
        return failed("文件过大");
      }
    }
    ::close(fd);
    // Split into its keys' texts as it is read: no tree is built, and a
    // file of another layout (an older build's, or one written by hand) is
    // read into the form this store writes.
    auto members = store_layout_texts(text);
    if (!members) members = object_texts(text);
    if (!members) return make_error("存储文件 " + name + " 已损坏，无法解析");
    // Keys that hold the same text share it, as they did when they were
    // set by a copy: a file is counted as the store that wrote it was.
    Texts values;
    std::unordered_map<std::string_view, Text> distinct;
    for (auto& [key, member] : *members) {
      auto same = distinct.find(member);
      if (same == distinct.end()) {
        Text text = text_of(std::move(member));
        same = distinct.emplace(*text, text).first;
      }
      values.emplace_hint(values.end(), key, same->second);
    }
    // What the store would take alone, with the copies a read of its
    // largest value makes: a file past it no store of this build can hold.
    MemoryTally alone;
    alone.entries(values);
    if (alone.total(0) > max_memory_) return failed("文件过大");
    if (seen) {
      Digester digest;
      digest.add(text);
      *seen = OnDisk{digest.done(), stamp_of(st)};
    }
    return std::optional<Texts>(std::move(values));
  }

  static Result<void> set_aside(const fs::path& file) {
    auto stamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    std::error_code ec;
    for (int n = 0; n < 1000; ++n) {
      fs::path target = file;
      std::string suffix = ".unreadable-";
      suffix += stamp;
      if (n != 0) {
        suffix += '-';
        suffix += std::to_string(n);
      }
      target += suffix;
      if (fs::exists(target, ec) || ec) continue;
      fs::rename(file, target, ec);
      if (ec) return make_error("无法移开损坏的存储文件：" + os_error_text(ec));
      return {};
    }
    return make_error("无法移开损坏的存储文件：没有可用的文件名");
  }

  Result<void> save(StoreData& store) {
    if (store.unreadable) return make_error("存储文件 " + store.name + " 无法读取，不会覆盖", error_kind::unreadable);
    // A file that could not be read back would lose every key in it.
    if (!store.unstorable.empty())
      return make_error("无法保存存储文件：键 " + quote_text(*store.unstorable.begin()) + " 的值不是有效的 JSON");
    if (!store.edited && store.on_disk && file_unchanged(store)) return {};
    // The next load would refuse it (the count is exact).
    if (store.text_bytes > max_bytes_)
      return make_error("无法保存存储文件 " + store.name + "：将超过大小上限（" + bound_text(max_bytes_) +
                        "），原文件保持不变",
                        error_kind::full);
    if (memory() > max_memory_)
      return make_error("无法保存存储文件 " + store.name + "：在内存中将超过上限（" + bound_text(max_memory_) +
                        "），原文件保持不变",
                        error_kind::full);
    // The text is written from the stored values as it is made, never held
    // whole beside them.
    const std::vector<std::string_view> pieces = store_text(store.values, keys_);
    Digester digester;
    for (std::string_view piece : pieces) digester.add(piece);
    const Digest digest = digester.done();
    if (store.on_disk && store.on_disk->digest == digest && file_unchanged(store)) {
      store.edited = false;
      return {};
    }
    store.on_disk.reset();
    bool in_place = false;
    auto written = write_file_atomic(store.file, pieces, &in_place, files_);
    // Only its folder's flush failed: the file holds the new text, but it
    // is not known to be on disk. Not success; a second save writes again.
    if (!written && in_place) return make_error("存储文件已保存，但可能尚未安全写入磁盘：" + written.error());
    if (!written) return make_error("无法保存存储文件：" + written.error());
    store.edited = false;
    if (struct stat st {}; ::stat(store.file.c_str(), &st) == 0) store.on_disk = OnDisk{digest, stamp_of(st)};
    return {};
  }

  // Whether the file is still the one the store last read or wrote.
  static bool file_unchanged(const StoreData& store) {
    struct stat st {};
    return ::stat(store.file.c_str(), &st) == 0 && stamp_of(st) == store.on_disk->stamp;
  }

  // One key per line, each value compact: readable, and as large as the
  // values themselves however deep they nest (indenting every level would
  // multiply a deep value's size). The pieces point into `values` and into
  // `keys` (which gets the keys' quoted texts).
  static std::vector<std::string_view> store_text(const Texts& values, std::vector<std::string>& keys) {
    if (values.empty()) return {"{}"};
    keys.clear();
    keys.reserve(values.size());
    std::vector<std::string_view> pieces;
    pieces.reserve(4 * values.size() + 2);
    pieces.emplace_back("{");
    bool first = true;
    for (const auto& [key, value] : values) {
      pieces.emplace_back(first ? "\n  " : ",\n  ");
      first = false;
      keys.push_back(key_text(key));
      pieces.emplace_back(keys.back());
      pieces.emplace_back(": ");
      pieces.emplace_back(*value);
    }
    pieces.emplace_back("\n}");
    return pieces;
  }

  // Whether the store's text stays within the bound with `key` holding a
  // value of `bytes`.
  bool fits(const StoreData& store, std::string_view key, std::uint64_t bytes) const {
    std::uint64_t total = store.text_bytes;
    if (auto old = store.values.find(key); old != store.values.end()) total -= entry_size(key, old->second->size());
    return total + entry_size(key, bytes) <= max_bytes_;
  }

  std::string too_large(const StoreData& store) const {
    return "存储文件 " + store.name + " 将超过大小上限（" + bound_text(max_bytes_) + "），未作更改";
  }

  // Shares with the open stores each text of `values` one of them holds
  // already (a mirror of a document the other store holds): counted once,
  // as it was when it was copied there.
  void share_held_texts(Texts& values) const {
    std::unordered_map<std::string_view, Text> held;
    for (const auto& [rid, store] : stores_)
      for (const auto& [key, text] : store.values) held.try_emplace(*text, text);
    for (auto& [key, text] : values)
      if (auto same = held.find(*text); same != held.end()) text = same->second;
  }

  // What all the open stores take in memory as the bound counts it, with
  // `change` made, the texts of the pieced sets still arriving (but for
  // `except`'s) and an answer of `read` bytes on its way.
  std::uint64_t memory(const MemoryChange& change = {}, std::uint64_t read = 0,
                       const std::string* except = nullptr) const {
    MemoryTally tally;
    for (const auto& [rid, held] : stores_) {
      if (change.replacing && &held == change.replaced) {
        tally.entries(*change.values);
        continue;
      }
      tally.store();
      for (const auto& [key, text] : held.values)
        if (&held != change.store || key != change.key) tally.entry(key, text.get(), text->size());
      if (&held == change.store) tally.entry(change.key, change.text, change.bytes);
    }
    if (change.replacing && !change.replaced) tally.entries(*change.values);
    std::uint64_t pending = 0;
    for (const auto& [token, set] : pieced_)
      if (&token != except) pending += set.bytes;
    return tally.total(pending, read);
  }

  // Whether the stores stay within their memory bound with `key` of
  // `store` holding `text` (a held text) or a new text of `bytes`.
  bool fits_memory(const StoreData& store, std::string_view key, const std::string* text, std::uint64_t bytes,
                   const std::string* except = nullptr) const {
    return memory(MemoryChange::setting(store, key, text, bytes), 0, except) <= max_memory_;
  }

  std::string too_large_in_memory(const StoreData& store) const {
    return "存储 " + store.name + " 在内存中将超过上限（" + bound_text(max_memory_) + "），未作更改";
  }

  std::string not_read_for_memory(const std::string& name) const {
    return "无法读取存储文件 " + name + "：与其他已打开的存储一起将超过内存上限（" + bound_text(max_memory_) +
           "），未读取";
  }

  // A set under `key` of `text` (a held text) or a new text of `bytes` that
  // would take the store past one of its bounds is refused as full (the
  // same call can only be refused again).
  bool refused_past_bounds(Invocation& call, const StoreData& store, std::string_view key, const std::string* text,
                           std::uint64_t bytes, const std::string* except = nullptr) const {
    if (!fits(store, key, bytes)) return call.reject_text(too_large(store), error_kind::full), true;
    if (!fits_memory(store, key, text, bytes, except))
      return call.reject_text(too_large_in_memory(store), error_kind::full), true;
    return false;
  }

  static void put(StoreData& store, const std::string& key, Text text) {
    auto [held, added] = store.values.try_emplace(key);
    if (!added) store.text_bytes -= entry_size(key, held->second->size());
    store.text_bytes += entry_size(key, text->size());
    held->second = std::move(text);
    store.unstorable.erase(key);
    store.edited = true;
  }

  void answer_changed(Invocation& call, StoreData& store) {
    if (store.auto_save) {
      if (auto saved = save(store); !saved) return call.reject_error(saved.failure());
    }
    call.resolve("null");
  }

  void load(Invocation& call) {
    auto path = call.arg<std::string>("path");
    if (!path) return call.reject_text(path.error());
    if (!plain_file_name(*path)) return call.reject_text("存储文件名无效：" + *path);
    Json options = call.args().value("options", Json::object());
    if (!options.is_object()) options = Json::object();
    std::lock_guard lock(mutex_);
    if (auto it = by_name_.find(*path); it != by_name_.end()) return call.resolve_json(it->second);
    auto dir = call.app().data_dir();
    if (!dir) return call.reject_text(dir.error());
    StoreData store;
    store.name = *path;
    store.file = *dir / *path;
    if (auto d = options.find("defaults"); d != options.end() && d->is_object()) {
      for (const auto& [key, value] : d->items()) {
        // Taken as they are: one no file could hold fails the save.
        if (!storable(value)) {
          store.unstorable_defaults.insert(key);
          store.defaults.emplace(key, text_of("null"));
        } else {
          store.defaults.emplace(key, text_of(dumped(value)));
        }
      }
    }
    if (auto a = options.find("autoSave"); a != options.end() && a->is_boolean()) store.auto_save = a->get<bool>();
    // A save of this store cut short (the process killed between writing
    // its staged file and putting it in place) left the staged file: the
    // file itself is the old one or the new one, never a mix, and nothing
    // else reads the staged name. The store is opened once per process,
    // before it saves, so no save of its own is under way.
    remove_staged_store_file(store.file, files_);
    auto read = read_file(store.file, &store.on_disk);
    if (!read) {
      // On request an unreadable file is moved aside (kept under a free
      // sibling name, never deleted) and the store starts from its defaults.
      auto aside = options.find("setAsideUnreadable");
      if (aside == options.end() || !aside->is_boolean() || !aside->get<bool>())
        return call.reject_text(read.error(), error_kind::unreadable);
      if (auto moved = set_aside(store.file); !moved) return call.reject_text(read.error() + "；" + moved.error());
      read = std::optional<Texts>{};
    }
    if (read->has_value()) {
      // A file this store could hold alone, but not beside what the other
      // stores hold now: refused as full, never taken for unreadable (so
      // never set aside).
      share_held_texts(**read);
      if (memory(MemoryChange::replacing_values(nullptr, **read)) > max_memory_) {
        return call.reject_text(not_read_for_memory(store.name), error_kind::full);
      }
      store.values = std::move(**read);
    } else {
      store.values = store.defaults;
      store.unstorable = store.unstorable_defaults;
    }
    store.text_bytes = text_size(store.values);
    store.rid = next_rid_++;
    by_name_[store.name] = store.rid;
    auto rid = store.rid;
    stores_.emplace(rid, std::move(store));
    call.resolve_json(rid);
  }

  void get_store(Invocation& call) {
    auto path = call.arg<std::string>("path");
    if (!path) return call.reject_text(path.error());
    std::lock_guard lock(mutex_);
    auto it = by_name_.find(*path);
    call.resolve_json(it == by_name_.end() ? Json() : Json(it->second));
  }

  // A set whose text crosses the bridge in pieces (set_begin, set_piece,
  // set_end, set_abort): a document longer than one message may carry.
  // The pieces are held as they came until the end joins them.
  struct PiecedSet {
    std::uint64_t rid = 0;
    std::string key;
    std::vector<std::string> pieces;
    std::uint64_t bytes = 0;
  };
  static constexpr std::size_t kMaxPiecedSets = 2;

  void begin_pieced_set(Invocation& call, const StoreData& store) {
    auto key = call.arg<std::string>("key");
    if (!key) return call.reject_text(key.error());
    // The oldest goes when a third begins: a page that went away mid-set
    // never holds the store's memory for good.
    while (pieced_order_.size() >= kMaxPiecedSets) {
      pieced_.erase(pieced_order_.front());
      pieced_order_.erase(pieced_order_.begin());
    }
    std::array<unsigned char, 16> random{};
    randombytes_buf(random.data(), random.size());
    std::string token;
    for (unsigned char c : random) {
      static constexpr char kHex[] = "0123456789abcdef";
      token += kHex[c >> 4];
      token += kHex[c & 15];
    }
    pieced_.emplace(token, PiecedSet{store.rid, *key, {}, 0});
    pieced_order_.push_back(token);
    call.resolve_json(token);
  }

  void drop_pieced_set(const std::string& token) {
    pieced_.erase(token);
    std::erase(pieced_order_, token);
  }

  void drop_pieced_sets() {
    pieced_.clear();
    pieced_order_.clear();
  }

  // A piece, the end or the abandoning of a set begun with set_begin, named
  // by the token it answered. A piece past the bounds, or an end whose text
  // is refused, ends the set as an abort does.
  void pieced_set(std::string_view command, Invocation& call) {
    auto token = call.arg<std::string>("token");
    if (!token) return call.reject_text(token.error());
    std::lock_guard lock(mutex_);
    auto it = pieced_.find(*token);
    if (it == pieced_.end()) {
      if (command == "set_abort") return call.resolve("null");
      return call.reject_text("存储的分段写入已结束或不存在");
    }
    if (command == "set_abort") {
      drop_pieced_set(*token);
      return call.resolve("null");
    }
    PiecedSet& set = it->second;
    StoreData& store = stores_.at(set.rid);  // stores stay open for the process's life
    if (command == "set_piece") {
      Json piece = call.take_arg("text");
      if (!piece.is_string()) {
        drop_pieced_set(*token);
        return call.reject_text(argument_error(call.command(), "text", "值的类型不对（应为文本）"));
      }
      std::string& text = piece.get_ref<std::string&>();
      // Refused as soon as the text so far could no longer be set: what the
      // end would check, with the text so far standing for the value.
      const std::uint64_t bytes = set.bytes + text.size();
      if (refused_past_bounds(call, store, set.key, nullptr, bytes, &it->first)) return drop_pieced_set(*token);
      set.pieces.push_back(std::move(text));
      set.bytes = bytes;
      return call.resolve("null");
    }
    // The end: the joined text checked and compacted as a set's `json`.
    PiecedSet done = std::move(set);
    drop_pieced_set(*token);
    std::string joined;
    joined.reserve(static_cast<std::size_t>(done.bytes));
    for (std::string& piece : done.pieces) {
      joined += piece;
      std::string().swap(piece);  // each piece goes as soon as it is copied
    }
    auto compact = stored_text(joined);
    std::string().swap(joined);
    if (!compact) return call.reject_text("存储的值不是有效的 JSON");
    if (refused_past_bounds(call, store, done.key, nullptr, compact->size())) return;
    put(store, done.key, text_of(std::move(*compact)));
    answer_changed(call, store);
  }

  raw::FileSystem& files_;
  const std::uint64_t max_bytes_;
  const std::uint64_t max_memory_;
  std::mutex mutex_;
  std::map<std::uint64_t, StoreData> stores_;
  std::map<std::string, std::uint64_t> by_name_;
  std::uint64_t next_rid_ = 1;
  std::vector<std::string> keys_;  // the quoted keys of the text being saved
  std::map<std::string, PiecedSet> pieced_;  // by token
  std::vector<std::string> pieced_order_;    // the tokens, oldest first
};

}  // namespace

void remove_staged_store_file(const fs::path& file, raw::FileSystem& files) {
  const std::string staged = file.string() + ".staged";
  struct stat st {};
  if (::lstat(staged.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)files.remove_file(staged);
}

Result<void> write_file_atomic(const fs::path& path, const std::vector<std::string_view>& pieces, bool* in_place,
                               raw::FileSystem& files) {
  if (in_place) *in_place = false;
  const std::string staged = path.string() + ".staged";
  // Whatever stands at the staged name (left by a crash, or a planted link)
  // goes first; the new file is then created exclusively without following
  // links, so that a link planted in between is refused, not written through.
  auto fd = files.create_file(staged);
  if (!fd) return make_error(fd.error());
  // Small pieces are gathered into writes of a few megabytes.
  constexpr std::size_t kWriteBytes = std::size_t{4} << 20;
  Result<void> wrote;
  std::string run;
  for (std::size_t i = 0; wrote && i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (run.size() + piece.size() <= kWriteBytes) {
      if (run.empty()) run.reserve(kWriteBytes);
      run += piece;
      continue;
    }
    if (!run.empty()) wrote = files.write(*fd, run);
    run.clear();
    if (wrote) wrote = files.write(*fd, piece);
  }
  if (wrote && (!run.empty() || pieces.empty())) wrote = files.write(*fd, run);
  if (wrote) wrote = files.sync(*fd);
  auto closed = files.close(*fd);
  if (wrote) wrote = closed;
  if (wrote) wrote = files.rename(staged, path.string());
  if (!wrote) {
    (void)files.remove_file(staged);
    return wrote;
  }
  if (in_place) *in_place = true;
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  return files.sync_dir(dir.string());
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, bool* in_place, raw::FileSystem& files) {
  return write_file_atomic(path, std::vector<std::string_view>{bytes}, in_place, files);
}

std::shared_ptr<Component> store_component(raw::FileSystem& files, std::uint64_t max_bytes,
                                           std::uint64_t max_memory) {
  return std::make_shared<StoreComponent>(files, max_bytes, max_memory);
}

}  // namespace velmora::host
