#include "update/UpdateLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace velmora::update {

void UpdateLog::operator()(std::string_view message) const {
  std::string echoed = "自动更新：";
  echoed += message;
  echoed += '\n';
  if (echo) echo(echoed);

  if (!log_dir) return;
  auto dir = log_dir();
  if (!dir) return;
  // The log lives in the data folder and is private to the user like the
  // rest of it: missing folders are made 0700, and the log's own folder is
  // narrowed to 0700 when an earlier version made it wider.
  std::filesystem::path current;
  for (const auto& part : std::filesystem::path(*dir)) {
    current /= part;
    ::mkdir(current.c_str(), 0700);
  }
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(dir->c_str(), 0700);
  int64_t secs = now_seconds ? now_seconds() : 0;
  if (secs < 0) secs = 0;
  std::string line = std::to_string(secs);
  line += ' ';
  line += message;
  line += '\n';
  int fd = ::open((*dir + "/update.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write call, so that lines from two processes do not interleave.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

UpdateLog make_update_log(std::function<Result<std::string>()> log_dir) {
  UpdateLog log;
  log.log_dir = std::move(log_dir);
  log.now_seconds = [] {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? int64_t{0} : static_cast<int64_t>(s);
  };
  log.echo = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  return log;
}

}  // namespace velmora::update
