// plugin:journal|*: files of JSON lines in the data folder, each line one
// compact JSON object ended by "\n". The page appends a small record of each
// change to one beside its document (one line, flushed before the call
// answers) and now and then folds them into the document and rewrites the
// file whole.
//
// A kill in the middle of an append leaves a last line without its "\n":
// that torn line is no record, is left out of what a read answers and is cut
// off by the next append. Any other line that is not a JSON object means the
// file was damaged some other way: it is refused (kind unreadable) and never
// written over, appended to or replaced, until a later read finds it whole
// again (repaired by hand, say); nobody can tell what it held.
//
// What the component knows of each file (its length up to the last whole
// line, as it last read or wrote it) spares an append the reading of the
// file; a file changed since from outside is read again first.
#include "host/Core.h"
#include "host/components/CompactJson.h"
#include "host/components/FileStamp.h"
#include "host/components/Components.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace velmora::host {
namespace fs = std::filesystem;

namespace {

// A line's record stands two levels down in a read's answer
// ({"entries": [<line>, ...]}): it is checked, and written, under the
// nesting limit it is read back with.
constexpr std::size_t kLineDepth = 2;

// The compact text of one record given as JSON text; nothing when it is not
// a JSON object.
std::optional<std::string> record_text(std::string_view text) {
  auto compact = compact_text(text, kLineDepth);
  if (!compact || compact->empty() || compact->front() != '{') return std::nullopt;
  return compact;
}

// What a file holds: its whole lines' records (compact), its size, and its
// length up to the end of its last whole line.
struct Scan {
  std::vector<std::string> records;
  std::uint64_t size = 0;
  std::uint64_t whole = 0;
  bool settled = false;        // read as it stands (nothing changed it meanwhile)
  std::optional<FileStamp> stamp;  // and what stood there (nothing: no file)
};

class JournalComponent final : public Component {
 public:
  JournalComponent(raw::FileSystem& files, std::uint64_t max_bytes) : files_(files), max_bytes_(max_bytes) {}
  std::string name() const override { return "journal"; }

  bool handle(std::string_view command, Invocation& call) override {
    if (command != "read" && command != "append" && command != "replace") return false;
    auto name = call.arg<std::string>("name");
    if (!name) return call.reject_text(name.error()), true;
    if (!plain_file_name(*name)) return call.reject_text("日志文件名无效：" + *name), true;
    auto dir = call.app().data_dir();
    if (!dir) return call.reject_text(dir.error()), true;
    const fs::path file = *dir / *name;
    std::lock_guard lock(mutex_);
    if (command == "read") {
      read(call, *name, file);
    } else if (damaged_.contains(*name)) {
      call.reject_text("日志文件 " + *name + " 无法读取，不会写入", error_kind::unreadable);
    } else if (command == "append") {
      append(call, *name, file);
    } else {
      replace(call, *name, file);
    }
    return true;
  }

 private:
  void read(Invocation& call, const std::string& name, const fs::path& file) {
    // What a replace cut short left at its staged name: nothing reads it,
    // and the file itself is the old text or the new one.
    if (cleaned_.insert(name).second) remove_staged_store_file(file, files_);
    auto scan = scan_file(name, file);
    if (!scan) return call.reject_error(scan.failure());
    std::string answer = "{\"entries\":[";
    for (std::size_t i = 0; i < scan->records.size(); ++i) {
      if (i != 0) answer += ',';
      answer += scan->records[i];
      std::string().swap(scan->records[i]);
    }
    answer += "],\"bytes\":" + std::to_string(scan->size) + ",\"maxBytes\":" + std::to_string(max_bytes_) + "}";
    call.resolve(std::move(answer));
  }

  void append(Invocation& call, const std::string& name, const fs::path& file) {
    Json json = call.take_arg("json");
    if (!json.is_string()) return call.reject_text(argument_error(call.command(), "json", "值的类型不对（应为文本）"));
    auto record = record_text(json.get_ref<const std::string&>());
    if (!record) return call.reject_text("日志记录不是有效的 JSON 对象");
    json = nullptr;
    record->push_back('\n');
    // Where the whole lines end: known from the last read or write of the
    // file while it stands as it was then, read again otherwise.
    std::uint64_t whole = 0;
    auto known = known_.find(name);
    if (known == known_.end() || stamp_at(file) != known->second.stamp) {
      auto scan = scan_file(name, file);
      if (!scan) return call.reject_error(scan.failure());
      whole = scan->whole;
    } else {
      whole = known->second.whole;
    }
    if (whole + record->size() > max_bytes_)
      return call.reject_text("日志文件 " + name + " 将超过大小上限（" + bound_text(max_bytes_) + "），未写入",
                              error_kind::full);
    known_.erase(name);
    auto failed = [&](const std::string& why) { call.reject_text("无法写入日志文件 " + name + "：" + why); };
    auto opened = files_.open_append(file.string());
    if (!opened) return failed(opened.error());
    const int fd = opened->handle;
    // Undoes what this append put down (best effort: a failure here leaves
    // at most a torn line, which the next append cuts).
    auto undo = [&](std::uint64_t to) {
      (void)files_.truncate(fd, to);
      (void)files_.close(fd);
    };
    if (opened->size > whole) {  // a torn last line
      if (auto cut = files_.truncate(fd, whole); !cut) {
        (void)files_.close(fd);
        return failed(cut.error());
      }
    } else if (opened->size < whole) {  // changed between the look and the open
      (void)files_.close(fd);
      return failed("文件在写入前被改动");
    }
    if (auto wrote = files_.write(fd, *record); !wrote) return undo(whole), failed(wrote.error());
    if (auto synced = files_.sync_data(fd); !synced) return undo(whole), failed(synced.error());
    if (opened->created) {
      const fs::path dir = file.parent_path();
      if (auto synced = files_.sync_dir(dir.string()); !synced) return undo(0), failed(synced.error());
    }
    if (auto closed = files_.close(fd); !closed) return failed(closed.error());
    if (auto stamp = stamp_at(file)) known_[name] = Known{*stamp, whole + record->size()};
    call.resolve("null");
  }

  void replace(Invocation& call, const std::string& name, const fs::path& file) {
    Json json = call.take_arg("json");
    if (!json.is_string()) return call.reject_text(argument_error(call.command(), "json", "值的类型不对（应为文本）"));
    auto items = array_texts(json.get_ref<const std::string&>(), kLineDepth - 1);
    json = nullptr;
    if (!items) return call.reject_text("日志内容不是有效的 JSON 数组");
    std::uint64_t bytes = 0;
    std::vector<std::string_view> pieces;
    pieces.reserve(2 * items->size());
    for (const std::string& item : *items) {
      if (item.empty() || item.front() != '{') return call.reject_text("日志记录不是有效的 JSON 对象");
      bytes += item.size() + 1;
      pieces.emplace_back(item);
      pieces.emplace_back("\n");
    }
    if (bytes > max_bytes_)
      return call.reject_text("日志文件 " + name + " 将超过大小上限（" + bound_text(max_bytes_) + "），未写入",
                              error_kind::full);
    known_.erase(name);
    bool in_place = false;
    auto written = write_file_atomic(file, pieces, &in_place, files_);
    // Only its folder's flush failed: the file holds the new lines, but they
    // are not known to be on disk.
    if (!written && in_place)
      return call.reject_text("日志文件 " + name + " 已写入，但可能尚未安全写入磁盘：" + written.error());
    if (!written) return call.reject_text("无法写入日志文件 " + name + "：" + written.error());
    if (auto stamp = stamp_at(file)) known_[name] = Known{*stamp, bytes};
    call.resolve("null");
  }

  // Reads the file up to the bound, without blocking: only a regular file
  // (or a link to one) is read; nothing standing there reads as no lines.
  // A refusal marks the file damaged (never written over) until a read of it
  // succeeds; a success records where its whole lines end.
  Result<Scan> scan_file(const std::string& name, const fs::path& file) {
    auto scan = scan_unmarked(name, file);
    if (!scan) {
      damaged_.insert(name);
      known_.erase(name);
      return scan;
    }
    damaged_.erase(name);
    if (scan->settled) known_[name] = Known{scan->stamp, scan->whole};
    else known_.erase(name);
    return scan;
  }

  Result<Scan> scan_unmarked(const std::string& name, const fs::path& file) {
    auto unreadable = [&](const std::string& why) {
      return make_error("无法读取日志文件 " + name + "：" + why, error_kind::unreadable);
    };
    const auto before = stamp_at(file);
    auto opened = files_.open_file(file.string());
    if (!opened) {
      // Nothing there at all (a dangling link is something).
      struct stat st {};
      if (opened.error_kind() == error_kind::not_found && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
        Scan none;
        none.settled = !before;
        return none;
      }
      return unreadable(opened.error());
    }
    const int fd = opened->handle;
    if (opened->size > max_bytes_) {
      (void)files_.close(fd);
      return unreadable("文件过大");
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(opened->size));
    std::vector<char> buf(1 << 16);
    for (;;) {
      auto n = files_.read(fd, buf.data(), buf.size());
      if (!n) {
        (void)files_.close(fd);
        return unreadable(n.error());
      }
      if (*n == 0) break;
      text.append(buf.data(), *n);
      if (text.size() > max_bytes_) {  // it grew while being read
        (void)files_.close(fd);
        return unreadable("文件过大");
      }
    }
    (void)files_.close(fd);
    Scan scan;
    scan.size = text.size();
    std::size_t start = 0;
    for (std::size_t line = 1;; ++line) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // what follows the last "\n" is a torn append
      auto record = record_text(std::string_view(text).substr(start, end - start));
      if (!record) return unreadable("第 " + std::to_string(line) + " 行已损坏，无法解析");
      scan.records.push_back(std::move(*record));
      start = end + 1;
    }
    scan.whole = start;
    // Known as it stands only when nothing changed it while it was read.
    if (before && before == stamp_at(file) && static_cast<std::uint64_t>(before->size) == scan.size) {
      scan.settled = true;
      scan.stamp = before;
    }
    return scan;
  }

  struct Known {
    std::optional<FileStamp> stamp;  // nothing: no file stood there
    std::uint64_t whole = 0;  // where its last whole line ends
  };

  raw::FileSystem& files_;
  const std::uint64_t max_bytes_;
  std::mutex mutex_;
  std::map<std::string, Known> known_;
  std::set<std::string> damaged_;  // refused by the last read of them
  std::set<std::string> cleaned_;  // names whose staged leftovers are gone
};

}  // namespace

std::shared_ptr<Component> journal_component(raw::FileSystem& files, std::uint64_t max_bytes) {
  return std::make_shared<JournalComponent>(files, max_bytes);
}

}  // namespace velmora::host
