// plugin:store|*: JSON key-value stores kept in memory and written to a file
// in the data folder on save (and for every open store at exit).
//
// A store is named by a plain file name. The same name always gives the same
// store (one resource id) for the life of the process. A file that exists but
// cannot be read or parsed makes load fail and is never written: the data in
// it stays as it was for whoever can repair it. A save whose text is what the
// file already holds (as this process last read or wrote it, and the file
// has not changed since) writes nothing.
#include "host/Core.h"
#include "host/components/Components.h"

#include "common/JsonText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Far above any real store (the participant data is a few megabytes).
constexpr std::uint64_t kMaxStoreBytes = 256ull << 20;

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

class StoreComponent final : public Component {
 public:
  explicit StoreComponent(raw::FileSystem& files) : files_(files) {}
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
      std::string text = "[";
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
      if (*from) {
        auto source = v.find(**from);
        if (source == v.end()) return call.reject_text("存储中没有该键：" + **from), true;
        Json copy = *source;
        v[*key] = std::move(copy);
      } else if (*text) {
        // The value sits one level down in the store file, which is read
        // back under the same nesting limit.
        Json parsed = parse_json_text<Json>(**text, kJsonMaxDepth - 1);
        if (parsed.is_discarded()) return call.reject_text("存储的值不是有效的 JSON"), true;
        v[*key] = std::move(parsed);
      } else {
        // Taken out of the arguments, so that a large value is held once.
        Json value = call.take_arg("value");
        if (!storable(value)) return call.reject_text("存储的值不是有效的 JSON"), true;
        v[*key] = std::move(value);
      }
      answer_changed(call, store);
    } else if (command == "delete") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      bool removed = v.erase(*key) > 0;
      if (store.auto_save && removed) {
        if (auto saved = save(store); !saved) return call.reject_text(saved.error()), true;
      }
      call.resolve_json(removed);
    } else if (command == "has") {
      auto key = call.arg<std::string>("key");
      if (!key) return call.reject_text(key.error()), true;
      call.resolve_json(v.contains(*key));
    } else if (command == "keys" || command == "values" || command == "entries") {
      Json out = Json::array();
      for (auto& [k, value] : v.items()) {
        if (command == "keys") out.push_back(k);
        else if (command == "values") out.push_back(value);
        else out.push_back(Json::array({k, value}));
      }
      call.resolve_json(out);
    } else if (command == "length") {
      call.resolve_json(v.size());
    } else if (command == "clear") {
      v = Json::object();
      answer_changed(call, store);
    } else if (command == "reset") {
      v = store.defaults;
      answer_changed(call, store);
    } else if (command == "reload") {
      auto read = read_file(store.file, &store.on_disk);
      if (!read) {
        store.unreadable = true;
        return call.reject_text(read.error()), true;
      }
      store.unreadable = false;
      if (read->has_value()) v = **read;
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
  // followed), without blocking and up to kMaxStoreBytes: a FIFO, a device,
  // a folder or a dangling link is unreadable, so the store never starts
  // empty over it and never writes over it.
  // `seen` gets what the file held (nothing when it is missing or unreadable).
  static Result<std::optional<Json>> read_file(const fs::path& file, std::optional<OnDisk>* seen = nullptr) {
    const std::string name = file.filename().string();
    if (seen) seen->reset();
    auto failed = [&](const std::string& why) { return make_error("无法读取存储文件 " + name + "：" + why); };
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      struct stat st {};
      if (err == ENOENT && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::optional<Json>{};
      return failed(os_error(err));
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return failed(os_error(err));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return failed("不是普通文件");
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxStoreBytes) {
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
        return failed(os_error(err));
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxStoreBytes) {  // it grew while being read
        ::close(fd);
        return failed("文件过大");
      }
    }
    ::close(fd);
    Json parsed = parse_json_text<Json>(text);
    if (parsed.is_discarded() || !parsed.is_object()) return make_error("存储文件 " + name + " 已损坏，无法解析");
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
      if (ec) return make_error("无法移开损坏的存储文件：" + ec.message());
      return {};
    }
    return make_error("无法移开损坏的存储文件：没有可用的文件名");
  }

  Result<void> save(StoreData& store) {
    if (store.unreadable) return make_error("存储文件 " + store.name + " 无法读取，不会覆盖");
    // A file that could not be read back would lose every key in it.
    for (const auto& [key, value] : store.values.items())
      if (!storable(value)) return make_error("无法保存存储文件：键 " + quote_text(key) + " 的值不是有效的 JSON");
    std::string text;
    try {
      text = store_text(store.values);
    } catch (const std::exception& e) {
      return make_error(std::string("无法保存存储文件：") + e.what());
    }
    struct stat st {};
    if (store.on_disk && store.on_disk->text == text && ::stat(store.file.c_str(), &st) == 0 &&
        stamp_of(st) == store.on_disk->stamp)
      return {};
    store.on_disk.reset();
    bool in_place = false;
    auto written = write_file_atomic(store.file, text, &in_place, files_);
    // Only its folder's flush failed: the file holds the new text, but it
    // is not known to be on disk. Not success; a second save writes again.
    if (!written && in_place) return make_error("存储文件已保存，但可能尚未安全写入磁盘：" + written.error());
    if (!written) return make_error("无法保存存储文件：" + written.error());
    if (::stat(store.file.c_str(), &st) == 0) store.on_disk = OnDisk{std::move(text), stamp_of(st)};
    return {};
  }

  // One key per line, each value compact: readable, and as large as the
  // values themselves however deep they nest (indenting every level would
  // multiply a deep value's size).
  static std::string store_text(const Json& values) {
    if (values.empty()) return "{}";
    std::string text = "{";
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
    auto read = read_file(store.file, &store.on_disk);
    if (!read) {
      // On request an unreadable file is moved aside (kept under a free
      // sibling name, never deleted) and the store starts from its defaults.
      auto aside = options.find("setAsideUnreadable");
      if (aside == options.end() || !aside->is_boolean() || !aside->get<bool>()) return call.reject_text(read.error());
      if (auto moved = set_aside(store.file); !moved) return call.reject_text(read.error() + "；" + moved.error());
      read = std::optional<Json>{};
    }
    store.values = read->has_value() ? **read : store.defaults;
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

std::shared_ptr<Component> store_component(raw::FileSystem& files) { return std::make_shared<StoreComponent>(files); }

}  // namespace velmora::host
