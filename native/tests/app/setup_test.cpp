// setup_app, the window fit, the updater switch and the command-line options.
#include "app/App.h"
#include "app/Options.h"
#include "config/AppConfig.h"
#include "host/DataFolderLock.h"
#include "../host/temp_dir.h"
#include "../host/test_backend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <pthread.h>
#include <stdlib.h>

namespace velmora::app {
namespace {

using host::PhysicalSize;
using host::testing::TestBackend;

// Checks the start-up path from command-line options to the exit code of a run, with no real
// display. Small tables of cases cover the pure decisions, while the other tests hand a builder,
// or run and run_with, a backend double whose window answers are set beforehand. The double's body
// callback is where a test looks at the live app or asks it to exit; results are compared after
// the run returns. Tests that go through run or run_with first create an OwnDataFolder, because a
// run locks its data folder and would otherwise meet the lock of another.
TEST(WindowFit, MaximizesOnlyWhenStrictlyLarger) {
  struct Case {
    PhysicalSize outer, work;
    bool maximize;
  } cases[] = {
      {{1280, 800}, {1280, 800}, false}, {{1281, 800}, {1280, 800}, true}, {{1280, 801}, {1280, 800}, true},
      {{1279, 799}, {1280, 800}, false}, {{4000, 10}, {1280, 800}, true},  {{0, 0}, {0, 0}, false},
      {{4294967295u, 1}, {4294967294u, 1}, true},
  };
  // One side being larger is enough: 4000x10 against 1280x800 expects true although the height is
  // far smaller. The last row differs by one near the top of the unsigned 32-bit range, a
  // difference that a comparison rounded through float would lose.
  for (const auto& c : cases)
    EXPECT_EQ(should_maximize(c.outer, c.work), c.maximize) << c.outer.width << "x" << c.outer.height;
}

TEST(UpdaterConfigured, NeedsANonBlankKeyText) {
  struct Case {
    host::Json plugins;
    bool configured;
  } cases[] = {
      {{{"updater", {{"pubkey", "RWQ="}}}}, true},
      {{{"updater", {{"pubkey", "  key \n"}}}}, true},
      {{{"updater", {{"pubkey", ""}}}}, false},
      {{{"updater", {{"pubkey", " \t\n"}}}}, false},
      {{{"updater", {{"pubkey", 5}}}}, false},
      {{{"updater", {{"pubkey", nullptr}}}}, false},
      {{{"updater", {{"windows", {{"installMode", "passive"}}}}}}, false},
      {{{"updater", "x"}}, false},
      {host::Json::object(), false},
  };
  // Values of the wrong shape, such as a number or null for the key or a string in place of the
  // updater object, must answer false and not throw. Blanks around a real key do not disqualify
  // it.
  for (const auto& c : cases) {
    host::Config config;
    config.plugins = c.plugins;
    EXPECT_EQ(updater_configured(config), c.configured) << c.plugins;
  }
}

// Carries no data; finding it in the app's state is the proof that the pending-update step ran.
struct Probe {};

// Runs setup_app with a window and a configuration key; reports what happened.
struct SetupOutcome {
  bool ok;
  // Set on entry to the step, so it is true even when the step then fails.
  bool updater_added;
  bool pending_registered;
  int maximize_calls;
};

// Replaces both setup steps with recorders, so a case shows which steps setup_app reached and in
// what state it left the app. The lambdas capture locals by reference, which holds because the run
// ends before this function returns.
SetupOutcome setup_with(const std::string& pubkey, bool updater_fails, std::optional<host::Monitor> monitor,
                        PhysicalSize outer) {
  // Zeroed first, so a step or body that is never reached reads as false.
  SetupOutcome outcome{};
  SetupSteps steps;
  steps.add_updater = [&](host::AppHandle&) -> Result<void> {
    outcome.updater_added = true;
    if (updater_fails) return make_error("cannot add updater");
    return {};
  };
  steps.manage_pending_update = [&](host::AppHandle& app) { app.manage(std::make_shared<Probe>()); };
  host::Builder builder;
  builder.setup([&](host::AppHandle& app) { return setup_app(app, steps); });
  TestBackend backend;
  backend.main_window->monitor = monitor;
  backend.main_window->outer = outer;
  // The state is looked up from inside the run, while the app exists; if setup fails and the body
  // is not reached, the flag stays false.
  backend.body = [&](TestBackend& b) { outcome.pending_registered = b.app.try_state<Probe>() != nullptr; };
  auto ctx = host::testing::test_context();
  ctx.config = config::make_app_config(pubkey);
  auto result = builder.run(std::move(ctx), backend);
  outcome.ok = result.ok();
  outcome.maximize_calls = backend.main_window->maximize_calls;
  return outcome;
}

TEST(SetupApp, UpdaterSlotAndFit) {
  host::Monitor small;
  // The 1280x800 window used below is as wide as this area but 40 taller, so the height alone
  // calls for the single maximize.
  small.work_area_size = {1280, 760};
  struct Case {
    const char* name;
    std::string key;
    bool updater_fails;
    std::optional<host::Monitor> monitor;
    SetupOutcome expected;
  } cases[] = {
      {"key, window too tall", "RWQ=", false, small, {true, true, true, 1}},
      {"no key: no updater, still slot and fit", "", false, small, {true, false, true, 1}},
      {"blank key", "   ", false, small, {true, false, true, 1}},
      {"no monitor", "RWQ=", false, std::nullopt, {true, true, true, 0}},
      {"updater fails: stop, no slot, no fit", "RWQ=", true, small, {false, true, false, 0}},
  };
  // The last row fixes the order: the updater is added before the slot is registered and the
  // window fitted, so its failure leaves both undone and fails the run.
  for (const auto& c : cases) {
    auto got = setup_with(c.key, c.updater_fails, c.monitor, {1280, 800});
    EXPECT_EQ(got.ok, c.expected.ok) << c.name;
    EXPECT_EQ(got.updater_added, c.expected.updater_added) << c.name;
    EXPECT_EQ(got.pending_registered, c.expected.pending_registered) << c.name;
    EXPECT_EQ(got.maximize_calls, c.expected.maximize_calls) << c.name;
  }
}

TEST(SetupApp, FailingWindowQueriesAreIgnored) {
  // Each pass breaks one window call: 0 the monitor query, 1 the size query, 2 the maximize
  // itself. The run must succeed each time, with the window left as it was.
  for (int which = 0; which < 3; ++which) {
    host::Builder builder;
    builder.setup([](host::AppHandle& app) { return setup_app(app); });
    TestBackend backend;
    host::Monitor m;
    // Kept tiny so that a window of ordinary size outgrows it and the fit has a reason to go on to
    // the later calls.
    m.work_area_size = {100, 100};
    backend.main_window->monitor = m;
    backend.main_window->monitor_fails = which == 0;
    backend.main_window->outer_fails = which == 1;
    backend.main_window->maximize_fails = which == 2;
    auto ctx = host::testing::test_context();
    ctx.config = config::make_app_config("");
    EXPECT_TRUE(builder.run(std::move(ctx), backend).ok()) << which;
    EXPECT_FALSE(backend.main_window->maximized);
  }
}

TEST(Assemble, RegistersThreeStatesAndRoutesOwnCommands) {
  host::Builder builder;
  assemble(builder, RunOptions{});
  TestBackend backend;
  backend.body = [](TestBackend& b) {
    // The answers 1 and then 2 show that both calls reach the same registered state, not a fresh
    // one per call.
    EXPECT_EQ(b.call("airpods_head_calibrate").value, 1);
    EXPECT_EQ(b.call("airpods_head_calibrate").value, 2);
    auto status = b.call("zuzu_imu_status");
    EXPECT_TRUE(status.ok) << status.value;
  };
  auto ctx = config::make_context(nullptr, "");
  ASSERT_TRUE(ctx.ok());
  ASSERT_TRUE(builder.run(std::move(*ctx), backend).ok());
  // A second copy of the start-up states cannot be registered.
  host::Builder twice;
  assemble(twice, RunOptions{});
  // assemble has already registered these states. The duplicate is not reported here but comes
  // back as the failed result of the run.
  manage_imu_states(twice, RunOptions{});
  TestBackend other;
  EXPECT_FALSE(twice.run(std::move(*config::make_context(nullptr, "")), other).ok());
}

TEST(Options, ParsedInOnePlace) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string ble;
  } cases[] = {
      {{}, true, "none"},
      {{"--ble", "none"}, true, "none"},
      {{"--ble", "bluez"}, true, "bluez"},
      {{"--ble", "sim:/tmp/script.json"}, true, "sim:/tmp/script.json"},
      {{"--ble", "sim:"}, false, ""},
      {{"--ble", "usb"}, false, ""},
      {{"--ble"}, false, ""},
      {{"--monitor", "1920x1080"}, true, "none"},
      {{"--monitor", "1920x"}, false, ""},
      {{"--outer-size", "x10"}, false, ""},
      {{"--verbose"}, false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_options(c.args);
    EXPECT_EQ(parsed.ok(), c.ok) << (c.args.empty() ? "" : c.args[0]);
    // The value is read only after a successful parse that was also expected; a rejected command
    // line has no options to look at.
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->run.ble, c.ble);
    }
  }
  auto sized = parse_options({"--monitor", "none", "--outer-size", "800x600"});
  ASSERT_TRUE(sized.ok());
  // The word none is accepted as a monitor and leaves the work area unset, unlike a half-written
  // size such as 1920x, which is an error.
  EXPECT_FALSE(sized->headless.work_area.has_value());
  EXPECT_EQ(*sized->headless.outer_size, (PhysicalSize{800, 600}));
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// Fails as soon as it is run, without calling the setup function it is given. Its error text is
// what the death test looks for at the end of the message on standard error.
class FailingBackend final : public host::Backend {
 public:
  Result<int> run(host::AppHandle, std::function<Result<void>()>) override { return make_error("no display"); }
  void post(std::function<void()>) override {}
  void deliver(host::Outbound&&) override {}
  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  host::DialogProvider& dialogs() override { return dialogs_; }
  void request_exit(int) override {}
  void restart() override {}

 private:
  // A member because dialogs() returns a reference, which has to stay valid as long as the
  // backend.
  host::testing::TestDialogs dialogs_;
};

// A data folder of its own for one run (the cases of this program may run
// side by side, and each run holds its folder's lock).
class OwnDataFolder {
 public:
  // Must happen before the run that is to use the folder. The temporary folder is a member, so it
  // already exists when this body executes.
  OwnDataFolder() { ::setenv("XDG_DATA_HOME", (tmp_.dir() / "data").c_str(), 1); }
  // Has to name the very folder that run locks: the held-folder test takes the lock here and
  // expects run to find it in use.
  std::filesystem::path folder() const { return tmp_.data(); }

 private:
  testing::TempDir tmp_{"velmora-run"};
};

TEST(RunDeathTest, HostFailureEndsTheProcessWithCode101) {
  OwnDataFolder own;
  // The threadsafe style starts the test program afresh for the child instead of only forking, so
  // threads of the parent cannot disturb it. The child goes through this test from its top and so
  // makes a data folder of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FailingBackend backend;
        run(backend, nullptr, RunOptions{});
      },
      ::testing::ExitedWithCode(101), "error while running velmora application: no display");
}

TEST(RunDeathTest, AFailedContextBuildEndsWithCode101BeforeAnyWindow) {
  OwnDataFolder own;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exception must be turned into an exit code: one that escaped would abort the process by a
  // signal, which ExitedWithCode does not accept.
  EXPECT_EXIT(
      {
        TestBackend backend;
        backend.body = [](TestBackend&) { std::_Exit(0); };  // a window would mean the host ran
        run_with(backend, nullptr, RunOptions{},
                 [](std::shared_ptr<const assets::AssetProvider>) -> host::Context { throw std::runtime_error("bad version"); });
      },
      ::testing::ExitedWithCode(101), "failed to create the generated context: bad version");
}

TEST(Run, BuildsTheContextOnALargeStack) {
  OwnDataFolder own;
  std::size_t stack = 0;
  TestBackend backend;
  int code = run_with(backend, nullptr, RunOptions{}, [&](std::shared_ptr<const assets::AssetProvider> assets) {
    // Measured inside the callback because the size that counts is that of the thread building the
    // context, not of the caller. The starting value of 0 makes the check fail if the callback is
    // skipped.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_context(std::move(assets));
  });
  EXPECT_EQ(code, 0);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Run, RunsTheBackendAndAnswersItsExitCode) {
  OwnDataFolder own;
  TestBackend backend;
  backend.body = [](TestBackend& b) {
    EXPECT_EQ(b.call("airpods_head_calibrate").value, 1);
    // A code other than 0, so a run that dropped the requested code and answered plain success
    // would be noticed.
    b.app.exit(3);
  };
  EXPECT_EQ(run(backend, nullptr, RunOptions{}), 3);
}

// A data folder whose file system offers no locks: the start goes on, says
// why on standard error, and hands the same words to the window's pages.
TEST(Run, AFolderWithoutLocksGoesOnAndSaysSo) {
  OwnDataFolder own;
  TestBackend backend;
  std::string note;
  backend.body = [&note](TestBackend& b) {
    note = b.app.context().unlocked_note;
    b.app.exit(0);
  };
  RunOptions options;
  // Behaves like a failing system call: the reason goes into errno and the answer is -1.
  options.lock_call = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(backend, nullptr, options), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(note.find("不支持文件锁"), std::string::npos) << note;
  // Exact equality: the note appears once, followed by a newline, and nothing else is printed.
  EXPECT_EQ(err, note + "\n");
  // A start that holds the lock hands nothing on.
  TestBackend locked;
  // Reuses the variable that still holds the first note, so the final check also fails if this
  // body does not run.
  locked.body = [&note](TestBackend& b) {
    note = b.app.context().unlocked_note;
    b.app.exit(0);
  };
  EXPECT_EQ(run(locked, nullptr, RunOptions{}), 0);
  EXPECT_EQ(note, "");
}

// A start on a folder that another process holds: the backend never runs
// (no setup, no settling, no page), whether the holder showed its window
// for it or not; a holder that has not answered yet (a window that holds
// the lock but has not offered itself) is asked again, a bounded number of
// times; the folder is free again for the start after.
TEST(Run, AFolderHeldByAnotherGoesNoFurther) {
  OwnDataFolder own;
  // This process plays the other holder, so the lock must conflict between two takes even within
  // one process.
  auto held = host::DataFolderLock::take(own.folder());
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->outcome(), host::DataFolderLock::Outcome::Taken);
  using Show = host::Backend::ShowRunning;
  struct Case {
    const char* name;
    // Receives the number of the current ask, counted from 1. With asked < 4, asks 1 to 3 get no
    // answer and the fourth is shown, hence 4 expected asks.
    std::function<Show(int)> answer;
    int code;
    int asks;  // 0: some, more than one
  } cases[] = {
      {"shown at once", [](int) { return Show::Shown; }, 0, 1},
      {"nobody to ask", [](int) { return Show::NobodyToAsk; }, host::kDataFolderInUseExitCode, 1},
      {"shown once the holder offers its window",
       [](int asked) { return asked < 4 ? Show::NoAnswer : Show::Shown; }, 0, 4},
      {"the display or the bus gone while asking",
       [](int asked) { return asked < 3 ? Show::NoAnswer : Show::NobodyToAsk; }, host::kDataFolderInUseExitCode, 3},
      {"never answered", [](int) { return Show::NoAnswer; }, host::kDataFolderInUseExitCode, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBackend backend;
    backend.show_running = c.answer;
    bool ran = false;
    backend.body = [&ran](TestBackend&) { ran = true; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(backend, nullptr, RunOptions{}), c.code);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.asks) {
      EXPECT_EQ(backend.asked_to_show, c.asks);
    } else {
      // The exact limit is left open; that run returns at all shows that the asking ends.
      EXPECT_GT(backend.asked_to_show, 1);
    }
    EXPECT_FALSE(ran);
    // The backend was not even handed an app, so no setup can have taken place.
    EXPECT_FALSE(backend.app.valid());
    // Handing over to the running window is a silent success; only a refused start prints the text
    // naming the folder.
    if (c.code == 0) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, host::data_folder_in_use_text(own.folder()) + "\n");
    }
  }
  {
    // The holder ends while it is asked: this start goes on as the only one.
    TestBackend backend;
    backend.show_running = [&held](int asked) {
      // Replacing the lock with an empty one releases it during the second ask. The answer is
      // still NoAnswer, so run can only go on by trying the lock again after an ask; it gets it
      // then, and the count stays at 2.
      if (asked == 2) held = host::DataFolderLock();
      return Show::NoAnswer;
    };
    bool ran = false;
    backend.body = [&ran](TestBackend& b) {
      ran = true;
      b.app.exit(0);
    };
    EXPECT_EQ(run(backend, nullptr, RunOptions{}), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(backend.asked_to_show, 2);
  }
  TestBackend backend;
  backend.body = [](TestBackend& b) { b.app.exit(0); };
  EXPECT_EQ(run(backend, nullptr, RunOptions{}), 0);
  // The earlier run has given the lock back, so this one takes it directly and has nobody to ask.
  EXPECT_EQ(backend.asked_to_show, 0);
}

}  // namespace
}  // namespace velmora::app
