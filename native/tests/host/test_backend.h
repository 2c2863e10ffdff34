// An in-process backend for tests: run() calls the setup hook, then runs the
// test's body on the "main" thread; the body makes calls and pumps the main
// loop until their answers (or events) have been delivered.
#pragma once

#include "host/Host.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::host::testing {

struct Answer {
  bool ok = false;
  Json value;  // parsed result, or the error value
  std::string kind = {};  // the refusal's kind, empty for none
};

class TestWindow final : public Window {
 public:
  std::string label_ = "main";
  std::optional<Monitor> monitor;
  bool monitor_fails = false;
  PhysicalSize outer{1280, 800};
  bool outer_fails = false;
  bool maximize_fails = false;
  int maximize_calls = 0;
  bool maximized = false;

  std::string label() const override { return label_; }
  std::string title() const override { return "Velmora"; }
  Result<std::optional<Monitor>> current_monitor() override {
    if (monitor_fails) return make_error("monitor");
    return monitor;
  }
  Result<PhysicalSize> outer_size() override {
    if (outer_fails) return make_error("size");
    return outer;
  }
  Result<PhysicalSize> inner_size() override { return outer; }
  Result<bool> is_maximized() override { return maximized; }
  double scale_factor() override { return 1.0; }
  Result<void> maximize() override {
    ++maximize_calls;
    if (maximize_fails) return make_error("maximize");
    maximized = true;
    return {};
  }
};

class TestDialogs final : public DialogProvider {
 public:
  std::deque<std::optional<std::string>> answers;
  void open_file(const DialogOptions&, Done done) override { next(std::move(done)); }
  void save_file(const DialogOptions&, Done done) override { next(std::move(done)); }

 private:
  void next(Done done) {
    if (answers.empty()) return done(std::optional<std::string>{});
    auto a = answers.front();
    answers.pop_front();
    done(a);
  }
};

class TestBackend final : public Backend {
 public:
  std::function<void(TestBackend&)> body;
  std::vector<Outbound> delivered;
  std::shared_ptr<TestWindow> main_window = std::make_shared<TestWindow>();
  TestDialogs dialog_answers;
  AppHandle app;

  Result<int> run(AppHandle a, std::function<Result<void>()> ready) override {
    app = a;
    auto r = ready();
    if (!r) return make_error(r.error());
    if (body) body(*this);
    pump_for(std::chrono::milliseconds(0));
    return exit_code_;
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void deliver(Outbound&& m) override { delivered.push_back(std::move(m)); }
  std::shared_ptr<Window> window(std::string_view label) override {
    return label == main_window->label_ ? main_window : nullptr;
  }
  DialogProvider& dialogs() override { return dialog_answers; }
  void request_exit(int code) override { exit_code_ = code; }
  void restart() override { restarted = true; }
  bool restarted = false;
  // What a start on a folder another process holds gets from the window it
  // asks to show itself.
  int asked_to_show = 0;
  // When set, answers the nth ask (from 1) instead.
  std::function<ShowRunning(int asked)> show_running;
  ShowRunning show_running_instance(const Context&, const std::filesystem::path&) override {
    ++asked_to_show;
    return show_running ? show_running(asked_to_show) : ShowRunning::NobodyToAsk;
  }

  // Runs posted tasks until `done` holds or the time limit passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_until(lock, end, [&] { return !tasks_.empty(); })) return done();
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  void pump_for(std::chrono::milliseconds d) {
    pump_until([] { return false; }, d);
  }

  std::uint64_t send_call(const std::string& cmd, Json args = Json::object(), std::string window = "main",
                          Origin origin = Origin::Local) {
    auto id = next_id_++;
    invoke(app, Invocation::Request{id, cmd, std::move(args), std::move(window), origin});
    return id;
  }

  std::optional<Answer> answer_of(std::uint64_t id) const {
    for (const auto& m : delivered)
      if (auto* a = std::get_if<out::Answer>(&m); a && a->call_id == id)
        return Answer{a->ok, a->ok ? Json::parse(a->json) : a->error, a->kind};
    return std::nullopt;
  }

  // Calls and waits for the answer.
  Answer call(const std::string& cmd, Json args = Json::object(), std::string window = "main",
              Origin origin = Origin::Local) {
    auto id = send_call(cmd, std::move(args), std::move(window), origin);
    pump_until([&] { return answer_of(id).has_value(); });
    auto a = answer_of(id);
    EXPECT_TRUE(a.has_value()) << cmd << " was not answered";
    return a.value_or(Answer{false, Json("no answer"), {}});
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::uint64_t next_id_ = 1;
  int exit_code_ = 0;
};

// A context with the given access list (the main window only).
inline Context test_context(AccessList acl = {}) {
  Context ctx;
  ctx.config.product_name = "Velmora";
  ctx.config.version = "0.3.211";
  ctx.config.identifier = "com.korvane.velmora";
  ctx.config.windows = {WindowConfig{}};
  ctx.acl = std::move(acl);
  return ctx;
}

// A temporary folder, set as XDG_DATA_HOME and HOME while it lives.
class TempHome : public velmora::testing::TempDir {
 public:
  TempHome() : TempDir("velmora-test") {
    ::setenv("XDG_DATA_HOME", (dir() / "data").c_str(), 1);
    ::setenv("HOME", (dir() / "home").c_str(), 1);
  }
};

/// A file's bytes, and a file written whole (its folders made), for tests
/// that look at what a component left on disk or plant what it reads.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace velmora::host::testing
