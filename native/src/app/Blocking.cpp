/*
 * Counts the blocking works under way, tells them to give up when the application ends, and
 * provides a file system whose guarded calls fail from then on. The count, the stopping flag and
 * the clean-ups change under one mutex, and one condition variable wakes waiters both when a work
 * ends and when stopping is set. finish() sets the flag, waits a limited time for the count to
 * reach zero, then runs the clean-ups.
 */
#include "app/Blocking.h"

namespace velmora::app {

void BlockingWorks::begin() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void BlockingWorks::end() {
  std::lock_guard lock(mutex_);
  // The count is unsigned, so an end() without its begin() must leave 0 alone: wrapping to a huge
  // value would keep finish() waiting for its whole limit.
  if (running_ > 0) --running_;
  changed_.notify_all();
}

std::size_t BlockingWorks::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool BlockingWorks::sleep_unless_stopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // Gives the predicate's last value: true at once if stopping is already set, false once `d` has
  // passed. A wake from end() only re-checks the flag.
  return changed_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void BlockingWorks::at_finish(std::function<void()> clean_up) {
  std::lock_guard lock(mutex_);
  clean_ups_.push_back(std::move(clean_up));
}

void BlockingWorks::stop() {
  std::lock_guard lock(mutex_);
  // Set under the mutex although it is atomic: otherwise a sleeper that had just read false could
  // miss the notify and sleep its full time.
  stopping_ = true;
  changed_.notify_all();
}

bool BlockingWorks::finish(std::chrono::milliseconds limit) {
  std::vector<std::function<void()>> clean_ups;
  bool none_left;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    none_left = changed_.wait_for(lock, limit, [this] { return running_ == 0; });
    // Swapped out under the lock but run after it is released, so a clean-up may use this object,
    // and a second finish() does not run it again.
    clean_ups.swap(clean_ups_);
  }
  for (auto& clean_up : clean_ups) clean_up();
  return none_left;
}

BlockingWorks& blocking_works() {
  // Leaked on purpose, as the runtime is: a work left running past the
  // limit still counts itself out at the very end.
  static auto* works = new BlockingWorks;
  return *works;
}

void finish_blocking_works() { blocking_works().finish(kBlockingWorksExitLimit); }

namespace {

// Only the calls that read, create or write are stopped.
class StoppingFileSystem final : public raw::ForwardingFileSystem {
 public:
  StoppingFileSystem(raw::FileSystem& real, const BlockingWorks& works) : ForwardingFileSystem(real), works_(works) {}

  Result<std::vector<std::string>> create_dirs(const std::string& path) override {
    if (stopped()) return ending();
    return real_.create_dirs(path);
  }
  Result<void> create_dir(const std::string& path) override {
    if (stopped()) return ending();
    return real_.create_dir(path);
  }
  Result<int> create_file(const std::string& path) override {
    if (stopped()) return ending();
    return real_.create_file(path);
  }
  Result<void> write(int handle, std::string_view bytes) override {
    if (stopped()) return ending();
    return real_.write(handle, bytes);
  }
  Result<void> sync(int handle) override {
    if (stopped()) return ending();
    return real_.sync(handle);
  }
  Result<void> rename(const std::string& from, const std::string& to) override {
    if (stopped()) return ending();
    return real_.rename(from, to);
  }
  Result<std::string> read_file(const std::string& path) override {
    if (stopped()) return ending();
    return real_.read_file(path);
  }
  Result<raw::FileSystem::OpenedFile> open_file(const std::string& path) override {
    if (stopped()) return ending();
    return real_.open_file(path);
  }
  Result<std::size_t> read(int handle, char* into, std::size_t size) override {
    if (stopped()) return ending();
    return real_.read(handle, into, size);
  }

 private:
  // Checked before a call is forwarded, so a call already inside real_ runs to its own end.
  bool stopped() const { return works_.stopping(); }
  static Error ending() { return make_error("程序正在退出", error_kind::exiting); }

  const BlockingWorks& works_;
};

}  // namespace

std::unique_ptr<raw::FileSystem> make_stopping_file_system(raw::FileSystem& real, const BlockingWorks& works) {
  return std::make_unique<StoppingFileSystem>(real, works);
}

raw::FileSystem& stopping_file_system() {
  static auto* fs = make_stopping_file_system(raw::posix_file_system(), blocking_works()).release();
  return *fs;
}

}  // namespace velmora::app
