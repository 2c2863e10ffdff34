// Runs velmora-headless as a separate process: feeds it JSON lines, closes
// its input and collects every output line and the exit code.
#pragma once

#include <nlohmann/json.hpp>

#include "../host/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {

using Json = nlohmann::ordered_json;

/// A file's bytes (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct DriverRun {
  std::vector<std::string> raw;  // stdout lines as printed
  std::vector<Json> lines;       // the same, parsed
  std::string err;
  int exit_code = -1;

  // The answer to call `id` ({"id", "ok", "result"|"error"}), if any.
  std::optional<Json> answer(std::uint64_t id) const {
    for (const auto& l : lines)
      if (l.contains("answer") && l["answer"]["id"] == id) return l["answer"];
    return std::nullopt;
  }
  std::size_t index_of(const std::function<bool(const Json&)>& pred) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (pred(lines[i])) return i;
    return lines.size();
  }
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l.contains("event") && l["event"]["name"] == name) out.push_back(l["event"]);
    return out;
  }
  bool has(const char* kind) const {
    for (const auto& l : lines)
      if (l.contains(kind)) return true;
    return false;
  }
};

inline Json invoke_line(std::uint64_t id, const std::string& cmd, Json args = Json::object(),
                        const std::string& window = "main", const std::string& origin = "app") {
  return Json{{"invoke", Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}, {"window", window}, {"origin", origin}}}};
}

// A temporary home for one driver process (XDG_DATA_HOME, XDG_CACHE_HOME
// and HOME inside).
class DriverHome : public TempDir {
 public:
  DriverHome() : TempDir("velmora-driver") {}
};

// Feeds `text` as it is (raw lines, with whatever bytes they hold).
inline DriverRun run_driver_text(const DriverHome& home, const std::string& text,
                                 const std::vector<std::string>& args = {}) {
  // A driver that ends before it has read its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    setenv("XDG_DATA_HOME", (home.dir() / "data").c_str(), 1);
    setenv("HOME", (home.dir() / "home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.dir() / "cache").c_str(), 1);
    std::vector<char*> argv;
    std::string exe = VELMORA_HEADLESS_PATH;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The whole script is small; a writer thread would only matter for big ones.
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  std::string out, err;
  std::size_t written = 0;
  bool in_open = true;
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_open) fds.push_back({in_pipe[1], POLLOUT, 0});
    poll(fds.data(), fds.size(), 1000);
    for (auto& p : fds) {
      if (p.fd == in_pipe[1] && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t n = write(in_pipe[1], text.data() + written, text.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == text.size()) {
          close(in_pipe[1]);
          in_open = false;
        }
      } else if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[8192];
        ssize_t n = read(p.fd, buf, sizeof buf);
        if (n > 0) (p.fd == out_pipe[0] ? out : err).append(buf, static_cast<std::size_t>(n));
        else if (n == 0) {
          close(p.fd);
          (p.fd == out_pipe[0] ? out_open : err_open) = false;
        }
      }
    }
    if (in_open && written == text.size()) {
      close(in_pipe[1]);
      in_open = false;
    }
  }
  if (in_open) close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  DriverRun run;
  run.err = err;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    run.raw.push_back(line);
    run.lines.push_back(Json::parse(line, nullptr, false));
  }
  return run;
}

inline DriverRun run_driver(const DriverHome& home, const std::vector<Json>& input,
                            const std::vector<std::string>& args = {}) {
  std::string text;
  for (const auto& l : input) text += l.dump() + "\n";
  return run_driver_text(home, text, args);
}

}  // namespace velmora::testing
