// The headless backend: no window and no page. Calls come in as JSON lines
// (one object per line) and everything the page would receive goes out as
// JSON lines, so that the whole native side can be driven from outside.
//
// In:   {"invoke":{"id":1,"cmd":"…","args":{…},"window":"main","origin":"app"}}
//       {"dialog":{"answer":"/tmp/x.json"}}  {"dialog":{"answer":null}}  {"dialog":{"error":"…"}}
//       {"monitor":{"width":1920,"height":1040}}  {"monitor":null}  {"outerSize":{"width":…,"height":…}}
//       {"waitFor":{"event":"airpods-head-status","timeoutMs":5000}}  (holds later lines until
//         that event has been sent, or the time is up)
//       {"close":true}
// Out:  {"ready":{}}
//       {"answer":{"id":1,"ok":true,"result":…}}  {"answer":{"id":1,"ok":false,"error":…}}
//       {"event":{"name":"…","payload":…,"listeners":[{"id":1,"handler":3}]}}
//       {"channel":{"id":7,"index":0,"message":…}}
//       {"window":{"label":"main","maximized":true}}
//       {"dialog":{"kind":"save","title":"…","defaultPath":"…"}}
//       {"restart":{}}  {"exit":{"code":0}}
//       {"error":{"message":"…","line":"<the line's first bytes>","length":N}}
// An output line that cannot be written (standard output closed, full or
// failing) ends the driver at once with kOutputFailedExitCode and one line on
// standard error: nothing runs on unseen.
#pragma once

#include "host/Host.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace velmora::host {

struct HeadlessOptions {
  // Work area of the fake monitor; nothing means the window is on no monitor.
  std::optional<PhysicalSize> work_area = PhysicalSize{1920, 1040};
  bool monitor_fails = false;
  // Outer size of every window; nothing means the configured size (plus no frame).
  std::optional<PhysicalSize> outer_size;
  bool outer_size_fails = false;
  bool maximize_fails = false;
  // How long a close waits for calls that are still running.
  std::chrono::milliseconds close_grace{5000};
  // The longest input line taken, in bytes; a longer one is read to its end
  // and refused. Room for a store's whole content or a long recording.
  std::size_t max_line_bytes = std::size_t{256} << 20;
};

class HeadlessBackend final : public Backend {
 public:
  /// The exit code after an output line could not be written (the I/O
  /// error code of sysexits.h): the driver stops at the first such line.
  static constexpr int kOutputFailedExitCode = 74;

  HeadlessBackend(std::istream& in, std::ostream& out, HeadlessOptions options = {});
  ~HeadlessBackend() override;

  Result<int> run(AppHandle app, std::function<Result<void>()> ready) override;
  void post(std::function<void()> fn) override;
  void deliver(Outbound&& message) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  DialogProvider& dialogs() override;
  void request_exit(int code) override;
  void restart() override;

  // Handles one input line (main thread). Public for in-process tests.
  void handle_line(const std::string& line);

  // One line as the reader took it: a line longer than the limit keeps only
  // its first bytes and its length.
  struct InputLine {
    std::string text;
    std::uint64_t length = 0;
    bool too_long = false;
  };

  class FakeWindow;
  class ScriptedDialogs;

 private:
  void write(const nlohmann::ordered_json& line);
  // The error line for an input line, quoting only its start.
  void refuse(std::string_view line, std::uint64_t length, const std::string& message);
  void handle(const InputLine& line);
  void close();
  std::chrono::steady_clock::time_point close_deadline_;

  std::istream& in_;
  std::ostream& out_;
  HeadlessOptions options_;
  AppHandle app_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::deque<InputLine> lines_;
  bool input_ended_ = false;
  std::optional<std::string> waiting_for_;  // an event name
  std::chrono::steady_clock::time_point wait_deadline_;
  std::set<std::string> seen_events_;
  bool exit_requested_ = false;
  bool closing_ = false;  // the window was closed: wait for open calls first
  int exit_code_ = 0;

  // Whether an output line could not be written; nothing is written after.
  bool output_failed() const;
  mutable std::mutex out_mutex_;
  bool output_failed_ = false;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::thread reader_;
};

}  // namespace velmora::host
