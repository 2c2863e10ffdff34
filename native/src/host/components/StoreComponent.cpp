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
// Two bounds decide load, set and save alike: the file's size, and what the
// store takes in memory (its values' tree, counted as the JSON library
// builds it, the file's text, and the copies a read of its largest value
// makes on the way to the page). A file past either is never read, so a
// set or copy that would take the store past one is refused and changes
// nothing, and a save of such a store (after a load with large defaults, or
// a reset to them) is refused and leaves the file as it was. The store keeps
// the size and the tree each key takes, so a set costs the new value, never
// the whole store.
#include "host/Core.h"
#include "host/components/Components.h"

#include "common/JsonText.h"
#include "quickjson/QuickJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace velmora::host {
namespace fs = std::filesystem;

namespace {

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

// Which file stood at a path when it was last read or written.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// What the store's file is known to hold.
struct OnDisk {
  std::string text;
  FileStamp stamp;
};

struct StoreData {
  std::uint64_t rid = 0;
  std::string name;
  fs::path file;
  Json defaults = Json::object();
  Json values = Json::object();
  bool auto_save = false;
  bool unreadable = false;  // the file turned unreadable on reload: never write over it
  std::optional<OnDisk> on_disk;
  // Bytes each key's value takes in the file's text, and the text's size
  // with every key (store_text writes exactly this many).
  std::map<std::string, std::uint64_t, std::less<>> value_bytes;
  std::uint64_t text_bytes = 2;
  // The tree each key's member takes (quickjson::member_tree_bytes and its
  // value's tree), and the values' whole tree.
  std::map<std::string, std::uint64_t, std::less<>> member_tree;
  std::uint64_t tree_bytes = quickjson::object_tree_bytes();
  // A set, delete, clear or reset since the file was last read or written:
  // only then can the text differ from `on_disk` (a save without one, such
  // as the one at exit, need not build the text to find it unchanged).
  bool edited = false;
};

// Counts what is written, keeping none of it.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  std::uint64_t bytes = 0;
  void write_character(char) override { ++bytes; }
  void write_characters(const char*, std::size_t length) override { bytes += length; }
};

// Bytes of a value's compact text, counted as it is written (a large
// value's text is never held for it). Never throws: a text that cannot be
// written (broken UTF-8) is refused by the save on its own.
std::uint64_t dumped_size(const Json& value) {
  auto counter = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<Json> writer(counter, ' ', Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return counter->bytes;
}

// Bytes a key with a value of `value_bytes` adds to the file's text: its
// line's indent and separator, the quoted key, ": " and the value.
std::uint64_t entry_size(std::string_view key, std::uint64_t value_bytes) {
  return 6 + Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace).size() + value_bytes;
}

// The sizes of every key of a store's values, as StoreData keeps them, and
// the longest value's text.
struct Counts {
  std::map<std::string, std::uint64_t, std::less<>> value_bytes;
  std::uint64_t text_bytes = 2;
  std::map<std::string, std::uint64_t, std::less<>> member_tree;
  std::uint64_t tree_bytes = quickjson::object_tree_bytes();
  std::uint64_t largest = 0;
};

Counts count_values(const Json& values) {
  Counts counts;
  for (const auto& [key, value] : values.items()) {
    const std::uint64_t bytes = dumped_size(value);
    counts.value_bytes.emplace(key, bytes);
    counts.text_bytes += entry_size(key, bytes);
    counts.largest = std::max(counts.largest, bytes);
    const std::uint64_t tree = quickjson::member_tree_bytes(key) + quickjson::value_tree_bytes(value);
    counts.member_tree.emplace(key, tree);
    counts.tree_bytes += tree;
  }
  return counts;
}

// The sizes of every key, after the values were replaced as a whole
// (`counts` are those of the new values).
void recount(StoreData& store, Counts counts) {
  store.value_bytes = std::move(counts.value_bytes);
  store.text_bytes = counts.text_bytes;
  store.member_tree = std::move(counts.member_tree);
  store.tree_bytes = counts.tree_bytes;
}

void recount(StoreData& store) { recount(store, count_values(store.values)); }

// What a store of a text of `text_bytes` and a tree of `tree_bytes`, whose
// largest value's text is `largest` bytes, takes in memory as its bound
// counts it: with the copies a read of that value makes.
std::uint64_t memory_of(std::uint64_t text_bytes, std::uint64_t tree_bytes, std::uint64_t largest) {
  return text_bytes + tree_bytes + kReadCopies * largest;
}

// The text of the store's largest value, leaving out `except`'s.
std::uint64_t largest_value(const StoreData& store, std::optional<std::string_view> except = std::nullopt) {
  std::uint64_t largest = 0;
  for (const auto& [key, bytes] : store.value_bytes)
    if (key != except) largest = std::max(largest, bytes);
  return largest;
}

// "256 MiB", or the bytes of a bound that is no whole number of MiB.
std::string bound_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " 字节";
}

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

class StoreComponent final : public Component {
 public:
  StoreComponent(raw::FileSystem& files, std::uint64_t max_bytes, std::uint64_t max_memory)
      : files_(files), max_bytes_(max_bytes), max_memory_(max_memory) {}
  std::string name() const override { return "store"; }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "load") return load(call), true;
    if (command == "get_store") return get_store(call), true;
    static const std::vector<std::string_view> by_rid = {"get",    "set",     "delete", "has",   "keys",
                                                         "values", "entries", "length", "clear", "reset",
                                                         "reload", "save"};
    if (std::find(by_rid.begin(), by_rid.end(), command) == by_rid.end()) return false;
    auto rid = call.arg<std::uint64_t>("rid");
    if (!rid) return call.reject_text(rid.error()), true;
    std::lock_guard lock(mutex_);
    auto it = stores_.find(*rid);
    if (it == stores_.end()) return call.reject_text("存储不存在或已经关闭"), true;
    StoreData& store = it->second;
    Json& v = store.values;
    if (command == "get") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      auto found = v.find(*key);
      if (found == v.end()) return call.resolve("[null,false]"), true;
      // Written from the stored value: a large one is never copied to be
      // answered.
      // Its size is known: the answer is held once, never regrown.
      std::string text;
      text.reserve(static_cast<std::size_t>(store.value_bytes.find(*key)->second) + 7);
      text.push_back('[');  // not text = "[": GCC 12 at -O3 warns of an overlap there (-Wrestrict)
      try {
        nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(text), ' ');
        writer.dump(*found, false, false, 0);
      } catch (const std::exception& e) {
        return call.reject_text(e.what()), true;
      }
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
      auto text = call.optional_arg<std::string>("json");
      if (!text) return call.reject_text(text.error()), true;
      Json value;
      const Json* copy_of = nullptr;  // copied only once it is known to fit
      std::uint64_t bytes = 0;
      std::uint64_t tree = quickjson::member_tree_bytes(*key);
      if (*from) {
        auto source = v.find(**from);
        if (source == v.end()) return call.reject_text("存储中没有该键：" + **from), true;
        copy_of = &*source;
        bytes = store.value_bytes.find(**from)->second;
        tree += store.member_tree.find(**from)->second - quickjson::member_tree_bytes(**from);
      } else if (*text) {
        // Counted before it is built: a text whose tree would not fit is
        // never read into one.
        auto counted = quickjson::counted_tree_bytes(**text);
        if (counted && !fits_memory(store, *key, 0, *counted + tree))
          return call.reject_text(too_large_in_memory(store)), true;
        // The value sits one level down in the store file, which is read
        // back under the same nesting limit.
        value = parse_json_text<Json>(**text, kJsonMaxDepth - 1);
        if (value.is_discarded()) return call.reject_text("存储的值不是有效的 JSON"), true;
        bytes = dumped_size(value);
        tree += quickjson::value_tree_bytes(value);
      } else {
        // Taken out of the arguments, so that a large value is held once.
        value = call.take_arg("value");
        if (!storable(value)) return call.reject_text("存储的值不是有效的 JSON"), true;
        bytes = dumped_size(value);
        tree += quickjson::value_tree_bytes(value);
      }
      if (!fits(store, *key, bytes)) return call.reject_text(too_large(store)), true;
      if (!fits_memory(store, *key, bytes, tree)) return call.reject_text(too_large_in_memory(store)), true;
      put(store, *key, copy_of ? Json(*copy_of) : std::move(value), bytes, tree);
      answer_changed(call, store);
    } else if (command == "delete") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      bool removed = v.erase(*key) > 0;
      if (removed) {
        auto size = store.value_bytes.find(*key);
        store.text_bytes -= entry_size(*key, size->second);
        store.value_bytes.erase(size);
        auto tree = store.member_tree.find(*key);
        store.tree_bytes -= tree->second;
        store.member_tree.erase(tree);
        store.edited = true;
      }
      if (store.auto_save && removed) {
        if (auto saved = save(store); !saved) return call.reject_text(saved.error()), true;
      }
      call.resolve_json(removed);
    } else if (command == "has") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      call.resolve_json(v.contains(*key));
    } else if (command == "keys") {
      Json out = Json::array();
      for (auto& [k, value] : v.items()) out.push_back(k);
      call.resolve_json(out);
    } else if (command == "values" || command == "entries") {
      // Every value at once: written from the stored values as a get is
      // (the answer is at most the file's text), and only while its copies
      // on the way to the page keep the store within its memory bound.
      if (memory_of(store.text_bytes, store.tree_bytes, store.text_bytes) > max_memory_)
        return call.reject_text("存储 " + store.name + " 过大，无法一次读出全部的值"), true;
      const bool entries = command == "entries";
      std::string text;
      text.reserve(static_cast<std::size_t>(store.text_bytes));
      text.push_back('[');  // not text = "[": GCC 12 at -O3 warns of an overlap there (-Wrestrict)
      try {
        nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(text), ' ');
        for (auto& [k, value] : v.items()) {
          if (text.size() > 1) text += ',';
          if (entries) {
            text += '[';
            writer.dump(Json(k), false, false, 0);
            text += ',';
          }
          writer.dump(value, false, false, 0);
          if (entries) text += ']';
        }
      } catch (const std::exception& e) {
        return call.reject_text(e.what()), true;
      }
      text += ']';
      call.resolve(std::move(text));
    } else if (command == "length") {
      call.resolve_json(v.size());
    } else if (command == "clear") {
      v = Json::object();
      recount(store);
      store.edited = true;
      answer_changed(call, store);
    } else if (command == "reset") {
      v = store.defaults;
      recount(store);
      store.edited = true;
      answer_changed(call, store);
    } else if (command == "reload") {
      Counts counts;
      auto read = read_file(store.file, &store.on_disk, &counts);
      if (!read) {
        store.unreadable = true;
        return call.reject_text(read.error()), true;
      }
      store.unreadable = false;
      if (read->has_value()) {
        v = std::move(**read);
        recount(store, std::move(counts));
        store.edited = false;
      }
      call.resolve("null");
    } else if (command == "save") {
      if (auto saved = save(store); !saved) return call.reject_text(saved.error()), true;
      call.resolve("null");
    }
    return true;
  }

  void on_exit(AppHandle&) override {
    std::lock_guard lock(mutex_);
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
  // `counts` gets those of the values read.
  Result<std::optional<Json>> read_file(const fs::path& file, std::optional<OnDisk>* seen, Counts* counts) const {
    const std::string name = file.filename().string();
    if (seen) seen->reset();
    auto failed = [&](const std::string& why) { return make_error("无法读取存储文件 " + name + "：" + why); };
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      struct stat st {};
      if (err == ENOENT && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::optional<Json>{};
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
    // What the text would take as a tree, counted before it is built (its
    // longest text stands for its largest value, which is no shorter).
    std::uint64_t longest = 0;
    const auto tree = quickjson::counted_tree_bytes(text, &longest);
    if (tree && memory_of(text.size(), *tree, longest) > max_memory_) return failed("文件过大");
    Json parsed = parse_json_text<Json>(text);
    if (parsed.is_discarded() || !parsed.is_object()) return make_error("存储文件 " + name + " 已损坏，无法解析");
    // And with its largest value, as reading it would cost.
    Counts counted = count_values(parsed);
    if (tree && memory_of(text.size(), *tree, counted.largest) > max_memory_) return failed("文件过大");
    *counts = std::move(counted);
    if (seen) *seen = OnDisk{std::move(text), stamp_of(st)};
    return std::optional<Json>(std::move(parsed));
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
    if (store.unreadable) return make_error("存储文件 " + store.name + " 无法读取，不会覆盖");
    // A file that could not be read back would lose every key in it.
    for (const auto& [key, value] : store.values.items())
      if (!storable(value)) return make_error("无法保存存储文件：键 " + quote_text(key) + " 的值不是有效的 JSON");
    if (!store.edited && store.on_disk && file_unchanged(store)) return {};
    // The next load would refuse it (the count is exact; the text's own
    // size is checked too, as it is what the load will see).
    const auto past_bound = [&] {
      return make_error("无法保存存储文件 " + store.name + "：将超过大小上限（" + bound_text(max_bytes_) +
                        "），原文件保持不变");
    };
    if (store.text_bytes > max_bytes_) return past_bound();
    if (memory_of(store.text_bytes, store.tree_bytes, largest_value(store)) > max_memory_)
      return make_error("无法保存存储文件 " + store.name + "：在内存中将超过上限（" + bound_text(max_memory_) +
                        "），原文件保持不变");
    std::string text;
    try {
      text = store_text(store.values, store.text_bytes);
    } catch (const std::exception& e) {
      return make_error(std::string("无法保存存储文件：") + e.what());
    }
    if (text.size() > max_bytes_) return past_bound();
    if (store.on_disk && store.on_disk->text == text && file_unchanged(store)) {
      store.edited = false;
      return {};
    }
    store.on_disk.reset();
    bool in_place = false;
    auto written = write_file_atomic(store.file, text, &in_place, files_);
    // Only its folder's flush failed: the file holds the new text, but it
    // is not known to be on disk. Not success; a second save writes again.
    if (!written && in_place) return make_error("存储文件已保存，但可能尚未安全写入磁盘：" + written.error());
    if (!written) return make_error("无法保存存储文件：" + written.error());
    store.edited = false;
    if (struct stat st {}; ::stat(store.file.c_str(), &st) == 0) store.on_disk = OnDisk{std::move(text), stamp_of(st)};
    return {};
  }

  // Whether the file is still the one the store last read or wrote.
  static bool file_unchanged(const StoreData& store) {
    struct stat st {};
    return ::stat(store.file.c_str(), &st) == 0 && stamp_of(st) == store.on_disk->stamp;
  }

  // One key per line, each value compact: readable, and as large as the
  // values themselves however deep they nest (indenting every level would
  // multiply a deep value's size).
  // `size` (what the text is counted to take) is reserved at once: a text
  // grown step by step would at its last step hold its old and its new
  // buffer, up to three times its size.
  static std::string store_text(const Json& values, std::uint64_t size) {
    if (values.empty()) return "{}";
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    text = "{";
    bool first = true;
    for (const auto& [key, value] : values.items()) {
      text += first ? "\n  " : ",\n  ";
      first = false;
      text += Json(key).dump();
      text += ": ";
      text += value.dump();
    }
    text += "\n}";
    return text;
  }

  // Whether the store's text stays within the bound with `key` holding a
  // value of `bytes`.
  bool fits(const StoreData& store, std::string_view key, std::uint64_t bytes) const {
    std::uint64_t total = store.text_bytes;
    if (auto old = store.value_bytes.find(key); old != store.value_bytes.end()) total -= entry_size(key, old->second);
    return total + entry_size(key, bytes) <= max_bytes_;
  }

  std::string too_large(const StoreData& store) const {
    return "存储文件 " + store.name + " 将超过大小上限（" + bound_text(max_bytes_) + "），未作更改";
  }

  // Whether the store stays within its memory bound with `key` holding a
  // value of `bytes` in the text and `tree` (its member's) in the tree.
  bool fits_memory(const StoreData& store, std::string_view key, std::uint64_t bytes, std::uint64_t tree) const {
    std::uint64_t text = store.text_bytes, held = store.tree_bytes;
    if (auto old = store.value_bytes.find(key); old != store.value_bytes.end()) text -= entry_size(key, old->second);
    if (auto old = store.member_tree.find(key); old != store.member_tree.end()) held -= old->second;
    return memory_of(text + entry_size(key, bytes), held + tree, std::max(bytes, largest_value(store, key))) <=
           max_memory_;
  }

  std::string too_large_in_memory(const StoreData& store) const {
    return "存储 " + store.name + " 在内存中将超过上限（" + bound_text(max_memory_) + "），未作更改";
  }

  static void put(StoreData& store, const std::string& key, Json value, std::uint64_t bytes, std::uint64_t tree) {
    auto [held, fresh] = store.member_tree.try_emplace(key, tree);
    if (!fresh) {
      store.tree_bytes -= held->second;
      held->second = tree;
    }
    store.tree_bytes += tree;
    auto [size, added] = store.value_bytes.try_emplace(key, bytes);
    if (!added) {
      store.text_bytes -= entry_size(key, size->second);
      size->second = bytes;
    }
    store.text_bytes += entry_size(key, bytes);
    store.values[key] = std::move(value);
    store.edited = true;
  }

  void answer_changed(Invocation& call, StoreData& store) {
    if (store.auto_save) {
      if (auto saved = save(store); !saved) return call.reject_text(saved.error());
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
    if (auto d = options.find("defaults"); d != options.end() && d->is_object()) store.defaults = *d;
    if (auto a = options.find("autoSave"); a != options.end() && a->is_boolean()) store.auto_save = a->get<bool>();
    Counts counts;
    auto read = read_file(store.file, &store.on_disk, &counts);
    if (!read) {
      // On request an unreadable file is moved aside (kept under a free
      // sibling name, never deleted) and the store starts from its defaults.
      auto aside = options.find("setAsideUnreadable");
      if (aside == options.end() || !aside->is_boolean() || !aside->get<bool>()) return call.reject_text(read.error());
      if (auto moved = set_aside(store.file); !moved) return call.reject_text(read.error() + "；" + moved.error());
      read = std::optional<Json>{};
    }
    if (read->has_value()) {
      store.values = std::move(**read);
      recount(store, std::move(counts));
    } else {
      store.values = store.defaults;
      recount(store);
    }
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

  raw::FileSystem& files_;
  const std::uint64_t max_bytes_;
  const std::uint64_t max_memory_;
  std::mutex mutex_;
  std::map<std::uint64_t, StoreData> stores_;
  std::map<std::string, std::uint64_t> by_name_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, bool* in_place, raw::FileSystem& files) {
  if (in_place) *in_place = false;
  const std::string staged = path.string() + ".staged";
  // Whatever stands at the staged name (left by a crash, or a planted link)
  // goes first; the new file is then created exclusively without following
  // links, so that a link planted in between is refused, not written through.
  auto fd = files.create_file(staged);
  if (!fd) return make_error(fd.error());
  auto wrote = files.write(*fd, bytes);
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

std::shared_ptr<Component> store_component(raw::FileSystem& files, std::uint64_t max_bytes,
                                           std::uint64_t max_memory) {
  return std::make_shared<StoreComponent>(files, max_bytes, max_memory);
}

}  // namespace velmora::host
