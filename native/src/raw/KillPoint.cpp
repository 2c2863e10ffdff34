// The process-wide file system. Test builds can stop the process at a
// chosen state-changing file call (VELMORA_KILL_AT=N: the Nth rename,
// unlink, mkdir, rmdir, fsync, write or file creation through the seam ends
// the process at once with exit status 86, before the call), so that a test
// can check what each kill leaves for the next start; VELMORA_KILL_TRACE=file
// appends one line per such call ("N op path") to that file, for a test to
// choose its kill points. VELMORA_PAUSE_AT=N with VELMORA_PAUSE_FILE=file
// holds the Nth such call instead: the file is made (holding "N op path")
// and the call waits until the test removes it (at most ten minutes), so that
// a test can act while the work stands at that step. Other builds never read
// the variables.
#include "raw/FileSystem.h"

#if defined(VELMORA_FLAVOR_TEST)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#endif

namespace velmora::raw {

#if defined(VELMORA_FLAVOR_TEST)
namespace {

// Only the state-changing calls are counted (and traced).
class KillPointFileSystem final : public ForwardingFileSystem {
 public:
  KillPointFileSystem(FileSystem& real, long at, std::FILE* trace, long pause_at, std::string pause_file)
      : ForwardingFileSystem(real), at_(at), trace_(trace), pause_at_(pause_at), pause_file_(std::move(pause_file)) {}

  Result<std::vector<std::string>> create_dirs(const std::string& path) override {
    step("mkdir -p", path);
    return real_.create_dirs(path);
  }
  Result<void> create_dir(const std::string& path) override {
    step("mkdir", path);
    return real_.create_dir(path);
  }
  Result<int> create_file(const std::string& path) override {
    step("create", path);
    auto fd = real_.create_file(path);
    if (fd) {
      std::lock_guard lock(mutex_);
      open_[*fd] = path;
    }
    return fd;
  }
  Result<void> write(int handle, std::string_view bytes) override {
    step("write", file_of(handle));
    return real_.write(handle, bytes);
  }
  Result<void> sync(int handle) override {
    step("fsync", file_of(handle));
    return real_.sync(handle);
  }
  Result<void> close(int handle) override {
    {
      std::lock_guard lock(mutex_);
      open_.erase(handle);
    }
    return real_.close(handle);
  }
  Result<void> rename(const std::string& from, const std::string& to) override {
    step("rename", from + " -> " + to);
    return real_.rename(from, to);
  }
  Result<void> sync_dir(const std::string& path) override {
    step("fsync dir", path);
    return real_.sync_dir(path);
  }
  // One step per unlink and per rmdir, as the removal goes.
  Result<void> remove_all(const std::string& path) override {
    if (auto entries = real_.list_dir(path)) {
      for (const auto& e : *entries) {
        if (auto r = remove_all(path + "/" + e.name); !r) return r;
      }
      step("rmdir", path);
    } else {
      step("unlink", path);
    }
    return real_.remove_all(path);
  }
  Result<void> remove_file(const std::string& path) override {
    step("unlink", path);
    return real_.remove_file(path);
  }

 private:
  void step(const char* op, const std::string& what) {
    const long n = ++count_;
    if (trace_) {
      std::fprintf(trace_, "%ld %s %s\n", n, op, what.c_str());
      std::fflush(trace_);
    }
    if (n == pause_at_) hold(n, op, what);
    if (n != at_) return;
    std::fprintf(stderr, "kill-point %ld: %s %s\n", at_, op, what.c_str());
    std::fflush(stderr);
    ::_exit(86);
  }
  void hold(long n, const char* op, const std::string& what) {
    if (std::FILE* mark = std::fopen(pause_file_.c_str(), "we")) {
      std::fprintf(mark, "%ld %s %s\n", n, op, what.c_str());
      std::fclose(mark);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (::access(pause_file_.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string file_of(int handle) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    return it == open_.end() ? std::to_string(handle) : it->second;
  }
  std::mutex mutex_;
  std::map<int, std::string> open_;  // the path of each open handle, for the trace
  const long at_;
  std::FILE* const trace_;
  const long pause_at_;
  const std::string pause_file_;
  std::atomic<long> count_ = 0;
};

FileSystem* kill_point_file_system(FileSystem& real) {
  long n = 0;
  if (const char* at = std::getenv("VELMORA_KILL_AT"); at && *at) {
    char* end = nullptr;
    n = std::strtol(at, &end, 10);
    if (*end != '\0' || n < 0) n = 0;
  }
  std::FILE* trace = nullptr;
  if (const char* path = std::getenv("VELMORA_KILL_TRACE"); path && *path) trace = std::fopen(path, "ae");
  long pause_at = 0;
  std::string pause_file;
  if (const char* at = std::getenv("VELMORA_PAUSE_AT"), *file = std::getenv("VELMORA_PAUSE_FILE");
      at && *at && file && *file) {
    char* end = nullptr;
    pause_at = std::strtol(at, &end, 10);
    if (*end != '\0' || pause_at < 0) pause_at = 0;
    pause_file = file;
  }
  if (n == 0 && !trace && pause_at == 0) return nullptr;
  static KillPointFileSystem killing(real, n, trace, pause_at, pause_file);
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
