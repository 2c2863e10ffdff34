// A test file system: the real one underneath, with a record of every call
// ("op path", paths relative to a base folder) and failures injected at
// chosen calls, so that every step of a save or restore can be made to fail
// while the disk afterwards is the real one.
#pragma once

#include "raw/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::raw::testing {

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(std::string base) : base_(std::move(base)) {}

  struct Rule {
    std::string op;    // "create_dirs", "create_dir", "create_file", "write", "sync", "close", "rename", "sync_dir", "open_file", "read", "open_append", "truncate", "sync_data", ...
    // Substring of the (relative) path, or of "from -> to" for a rename;
    // "=x" matches x exactly, "x$" matches a path ending in x; empty matches any.
    std::string path;
    int nth = 1;       // the nth matching call fails (0: every matching call)
    int code = EIO;
    int seen = 0;
  };

  /// Fails the nth call of `op` whose path contains `path`.
  void fail(std::string op, std::string path = {}, int nth = 1, int code = EIO) {
    rules_.push_back(Rule{std::move(op), std::move(path), nth, code, 0});
  }
  /// Fails the call with this index in the record (0-based), whatever it is.
  void fail_call(int index, int code = EIO) { fail_index_ = index; fail_index_code_ = code; }
  void clear() {
    rules_.clear();
    fail_index_.reset();
    calls_.clear();
    injected_ = false;
    bytes_read = 0;
  }

  /// Runs before every recorded call ("op path", as in the record), before
  /// any failure is injected: a test changes the disk there, as another
  /// program would between two calls.
  std::function<void(const std::string& call)> before_call;
  // When set, reorders each folder's listing (as a file system's own order
  // may change between two listings).
  std::function<void(std::vector<DirEntry>& entries)> reorder_listing;
  /// A read answers at most this many bytes (0: as many as asked for), as a
  /// pipe or a network file system may.
  std::size_t read_limit = 0;
  /// Bytes answered by `read` since the last clear().
  std::uint64_t bytes_read = 0;
  /// Handles opened here and not closed yet.
  std::size_t open_handles() const { return handles_.size(); }

  const std::vector<std::string>& calls() const { return calls_; }
  /// Index of the first recorded call equal to `call`, or -1.
  int index_of(const std::string& call) const {
    for (std::size_t i = 0; i < calls_.size(); ++i)
      if (calls_[i] == call) return static_cast<int>(i);
    return -1;
  }
  bool injected() const { return injected_; }

  Result<std::vector<std::string>> create_dirs(const std::string& path) override {
    if (auto e = check("create_dirs", rel(path))) return *e;
    return real_.create_dirs(path);
  }
  Result<void> create_dir(const std::string& path) override {
    if (auto e = check("create_dir", rel(path))) return *e;
    return real_.create_dir(path);
  }
  bool exists(const std::string& path) override { return real_.exists(path); }
  Result<int> create_file(const std::string& path) override {
    if (auto e = check("create_file", rel(path))) return *e;
    auto fd = real_.create_file(path);
    if (fd) handles_[*fd] = rel(path);
    return fd;
  }
  Result<void> write(int handle, std::string_view bytes) override {
    if (auto e = check("write", handles_[handle])) {
      // A failed write may still have put part of the bytes down.
      (void)real_.write(handle, bytes.substr(0, bytes.size() / 2));
      return *e;
    }
    return real_.write(handle, bytes);
  }
  Result<void> sync(int handle) override {
    if (auto e = check("sync", handles_[handle])) return *e;
    return real_.sync(handle);
  }
  Result<void> close(int handle) override {
    // Closed whatever is injected, as the system does.
    auto injected = check("close", handles_[handle]);
    handles_.erase(handle);
    auto closed = real_.close(handle);
    if (injected) return *injected;
    return closed;
  }
  Result<void> rename(const std::string& from, const std::string& to) override {
    if (auto e = check("rename", rel(from) + " -> " + rel(to))) return *e;
    return real_.rename(from, to);
  }
  Result<void> sync_dir(const std::string& path) override {
    if (auto e = check("sync_dir", rel(path))) return *e;
    return real_.sync_dir(path);
  }
  Result<std::string> read_file(const std::string& path) override {
    if (auto e = check("read_file", rel(path))) return *e;
    return real_.read_file(path);
  }
  Result<OpenedFile> open_file(const std::string& path) override {
    if (auto e = check("open_file", rel(path))) return *e;
    auto file = real_.open_file(path);
    if (file) handles_[file->handle] = rel(path);
    return file;
  }
  Result<std::size_t> read(int handle, char* into, std::size_t size) override {
    if (auto e = check("read", handles_[handle])) return *e;
    auto n = real_.read(handle, into, read_limit ? std::min(size, read_limit) : size);
    if (n) bytes_read += *n;
    return n;
  }
  Result<AppendFile> open_append(const std::string& path) override {
    if (auto e = check("open_append", rel(path))) return *e;
    auto file = real_.open_append(path);
    if (file) handles_[file->handle] = rel(path);
    return file;
  }
  Result<void> truncate(int handle, std::uint64_t size) override {
    if (auto e = check("truncate", handles_[handle])) return *e;
    return real_.truncate(handle, size);
  }
  Result<void> sync_data(int handle) override {
    if (auto e = check("sync_data", handles_[handle])) return *e;
    return real_.sync_data(handle);
  }
  Result<std::vector<DirEntry>> list_dir(const std::string& path) override {
    if (auto e = check("list_dir", rel(path))) return *e;
    auto listed = real_.list_dir(path);
    if (listed && reorder_listing) reorder_listing(*listed);
    return listed;
  }
  Result<void> remove_all(const std::string& path) override {
    if (auto e = check("remove_all", rel(path))) return *e;
    return real_.remove_all(path);
  }
  Result<void> remove_file(const std::string& path) override {
    if (auto e = check("remove_file", rel(path))) return *e;
    return real_.remove_file(path);
  }
  std::int64_t changed_at(const std::string& path) override { return real_.changed_at(path); }
  std::array<uint8_t, 16> random16() override {
    calls_.push_back("random16");
    return real_.random16();
  }

 private:
  std::string rel(const std::string& path) const {
    if (path.rfind(base_, 0) == 0) {
      std::string r = path.substr(base_.size());
      if (!r.empty() && r[0] == '/') r.erase(0, 1);
      return r;
    }
    return path;
  }

  static bool matches(const std::string& pattern, const std::string& path) {
    if (pattern.empty()) return true;
    if (pattern[0] == '=') return path == pattern.substr(1);
    if (pattern.back() == '$') {
      std::string tail = pattern.substr(0, pattern.size() - 1);
      return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    }
    return path.find(pattern) != std::string::npos;
  }

  std::optional<Error> check(const std::string& op, const std::string& path) {
    calls_.push_back(op + " " + path);
    if (before_call) before_call(calls_.back());
    int index = static_cast<int>(calls_.size()) - 1;
    if (fail_index_ && *fail_index_ == index) {
      injected_ = true;
      return make_error(os_error_text(fail_index_code_));
    }
    for (auto& rule : rules_) {
      if (rule.op != op) continue;
      if (!matches(rule.path, path)) continue;
      ++rule.seen;
      if (rule.nth == 0 || rule.seen == rule.nth) {
        injected_ = true;
        return make_error(os_error_text(rule.code));
      }
    }
    return std::nullopt;
  }

  std::string base_;
  PosixFileSystem real_;
  std::vector<Rule> rules_;
  std::optional<int> fail_index_;
  int fail_index_code_ = EIO;
  bool injected_ = false;
  std::vector<std::string> calls_;
  std::map<int, std::string> handles_;
};

}  // namespace velmora::raw::testing
