// The process-wide file system. Test builds route its state-changing calls
// through the kill points (common/KillPoint.h), which may also fail one of
// them; other builds never do.
#include "raw/FileSystem.h"

#if defined(VELMORA_FLAVOR_TEST)
#include "common/KillPoint.h"
#include "common/OsError.h"

#include <cerrno>

#include <map>
#include <mutex>
#include <string>
#endif

namespace velmora::raw {

#if defined(VELMORA_FLAVOR_TEST)
namespace {

// Only the state-changing calls are counted (and traced).
class KillPointFileSystem final : public ForwardingFileSystem {
 public:
  explicit KillPointFileSystem(FileSystem& real) : ForwardingFileSystem(real) {}

  Result<std::vector<std::string>> create_dirs(const std::string& path) override {
    if (step("mkdir -p", path)) return failed();
    return real_.create_dirs(path);
  }
  Result<void> create_dir(const std::string& path) override {
    if (step("mkdir", path)) return failed();
    return real_.create_dir(path);
  }
  Result<int> create_file(const std::string& path) override {
    if (step("create", path)) return failed();
    auto fd = real_.create_file(path);
    if (fd) {
      std::lock_guard lock(mutex_);
      open_[*fd] = path;
    }
    return fd;
  }
  Result<void> write(int handle, std::string_view bytes) override {
    if (step("write", file_of(handle))) return failed();
    return real_.write(handle, bytes);
  }
  Result<void> sync(int handle) override {
    if (step("fsync", file_of(handle))) return failed();
    return real_.sync(handle);
  }
  Result<void> sync_data(int handle) override {
    if (step("fdatasync", file_of(handle))) return failed();
    return real_.sync_data(handle);
  }
  // Creating the file is the step; opening one that is there changes nothing.
  Result<AppendFile> open_append(const std::string& path) override {
    if (!real_.exists(path) && step("create", path)) return failed();
    auto file = real_.open_append(path);
    if (file) {
      std::lock_guard lock(mutex_);
      open_[file->handle] = path;
    }
    return file;
  }
  Result<void> truncate(int handle, std::uint64_t size) override {
    if (step("truncate", file_of(handle))) return failed();
    return real_.truncate(handle, size);
  }
  Result<void> close(int handle) override {
    {
      std::lock_guard lock(mutex_);
      open_.erase(handle);
    }
    return real_.close(handle);
  }
  Result<void> rename(const std::string& from, const std::string& to) override {
    if (step("rename", from + " -> " + to)) return failed();
    return real_.rename(from, to);
  }
  Result<void> sync_dir(const std::string& path) override {
    if (step("fsync dir", path)) return failed();
    return real_.sync_dir(path);
  }
  // One step per unlink and per rmdir, as the removal goes.
  Result<void> remove_all(const std::string& path) override {
    if (auto entries = real_.list_dir(path)) {
      for (const auto& e : *entries) {
        if (auto r = remove_all(path + "/" + e.name); !r) return r;
      }
      if (step("rmdir", path)) return failed();
    } else if (step("unlink", path)) {
      return failed();
    }
    return real_.remove_all(path);
  }
  Result<void> remove_file(const std::string& path) override {
    if (step("unlink", path)) return failed();
    return real_.remove_file(path);
  }

 private:
  // Whether the call is to fail (VELMORA_FAIL_AT): as on a full disk.
  static bool step(const char* op, const std::string& what) { return kill_point(op, what); }
  static Error failed() { return make_error(os_error_text(ENOSPC)); }
  std::string file_of(int handle) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    return it == open_.end() ? std::to_string(handle) : it->second;
  }
  std::mutex mutex_;
  std::map<int, std::string> open_;  // the path of each open handle, for the trace
};

FileSystem* kill_point_file_system(FileSystem& real) {
  if (!kill_points_active()) return nullptr;
  static KillPointFileSystem killing(real);
  return &killing;
}

}  // namespace
#endif

FileSystem& posix_file_system() {
  static PosixFileSystem fs;
#if defined(VELMORA_FLAVOR_TEST)
  static FileSystem* killing = kill_point_file_system(fs);
  if (killing) return *killing;
#endif
  return fs;
}

}  // namespace velmora::raw
