// Raw-session benchmark: a ten-minute head session (60,000 samples at 100 Hz)
// saved and read back, and a restore of 200 sessions, each end to end from
// the command's JSON argument text to its answer text, fsync included; then
// the long crash run of the restore (many kills at random moments).
//
//   raw_bench [kills]     (default 200 kills)
#include "RawCrashHarness.h"
#include "RawRestoreSteps.h"
#include "RawTestSupport.h"
#include "raw/RawSessions.h"
#include "HeadSample.h"

#if defined(VELMORA_HEADLESS_PATH)
#include "driver.h"
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velmora;
using namespace velmora::raw;
using velmora::bench::head_sample;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// `offset` shifts the sample indexes, so sessions built with distant offsets hold different
// sequences and timestamps.
Json session(int samples, int offset) {
  Json arr = Json::array();
  for (int i = 0; i < samples; ++i) arr.push_back(head_sample(i + offset));
  return arr;
}

}  // namespace

int main(int argc, char** argv) {
  int kills = argc > 1 ? std::atoi(argv[1]) : 200;
  raw::testing::TempDir tmp;
  std::string data = tmp / "data";
  // The folder is handed over as a function that returns `data` by reference to the local, so
  // `data` must outlive every use of the context.
  RawContext ctx{posix_file_system(), [&]() -> Result<std::string> { return data; }};

  // --- one ten-minute session ---------------------------------------------
  const int kSamples = 60000;
  std::string save_args = Json{{"accountId", "123e4567-e89b-42d3-a456-426614174000"},
                               {"sessionId", "9b2f6c1e-3d4a-4b5c-8d7e-0f1a2b3c4d5e"},
                               {"samples", session(kSamples, 0)}}
                              .dump();
  // Each round saves under the same account and session ids and then reads that session back, so
  // the read depends on the save before it.
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    // Parsing is timed apart from the save, and the printed total is the sum of the two.
    Json args = Json::parse(save_args);
    double decode_ms = ms_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    auto ref = save_raw_session(ctx, RawDevice::zuzu, args["accountId"].get<std::string>(),
                                args["sessionId"].get<std::string>(), args["samples"]);
    std::string answer = Json(*ref).dump();
    double save_ms = ms_since(t1);
    if (!ref) {
      std::fprintf(stderr, "save failed: %s\n", ref.error().c_str());
      return 1;
    }
    auto size = std::filesystem::file_size(data + "/" + *ref);
    auto te = std::chrono::steady_clock::now();
    // Encodes the same samples a second time, outside save_ms, to show how much of the save goes
    // into encoding. The figure is therefore a separate measurement and not a slice cut out of the
    // save's own time.
    auto encoded = encode_raw_json(args["samples"]);
    double encode_ms = ms_since(te);

    auto t2 = std::chrono::steady_clock::now();
    // Even this short argument text is parsed within the timed part, so the read covers the way
    // from argument text to answer text.
    Json read_args = Json::parse(R"({"accountId":"123e4567-e89b-42d3-a456-426614174000","sessionId":"9b2f6c1e-3d4a-4b5c-8d7e-0f1a2b3c4d5e"})");
    auto back = read_raw_session(ctx, RawDevice::zuzu, read_args["accountId"].get<std::string>(),
                                 read_args["sessionId"].get<std::string>());
    // A failed read leaves the answer empty and shows up as 0.00 MB in the line below; it does not
    // end the run.
    std::string read_answer = back ? back->dump() : std::string();
    double read_ms = ms_since(t2);
    std::printf(
        "save 60000 samples: argument decoding %.1f ms, save %.1f ms (of which encoding %.1f ms; total %.1f ms); "
        "file %.2f MB; read back %.1f ms (answer %.2f MB)\n",
        decode_ms, save_ms, encode_ms, decode_ms + save_ms, size / 1e6, read_ms, read_answer.size() / 1e6);
  }

  // --- restore of 200 sessions ----------------------------------------------
  const int kAccounts = 20, kPerAccount = 10, kRestoreSamples = 600;
  // Twenty accounts of ten sessions with 600 samples each make 200 sessions and 120,000 samples.
  Json sessions = Json::object();
  for (int a = 0; a < kAccounts; ++a) {
    Json per = Json::object();
    // Appended, not "s" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
    for (int s = 0; s < kPerAccount; ++s) per[std::string("s").append(std::to_string(s))] = session(kRestoreSamples, s * 1000);
    // Moved, so the account's sessions are not held twice while the tree grows.
    sessions["participant-" + std::to_string(a)] = std::move(per);
  }
  std::string restore_args = Json{{"sessions", sessions}}.dump();
  // The text now holds everything, so the tree is released before the timed rounds rather than
  // kept beside the parsed copy.
  sessions = nullptr;
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    Json args = Json::parse(restore_args);
    double decode_ms = ms_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    auto r = velmora::raw::testing::restore_maps(ctx, args["sessions"], nullptr);
    double restore_ms = ms_since(t1);
    if (!r) {
      std::fprintf(stderr, "restore failed: %s\n", r.error().c_str());
      return 1;
    }
    std::printf("restore 200 sessions x %d samples (%.1f MB argument): decoding %.1f ms, restore %.1f ms\n",
                kRestoreSamples, restore_args.size() / 1e6, decode_ms, restore_ms);
  }

#if defined(VELMORA_HEADLESS_PATH)
  // --- through the dispatcher and host (the headless driver) ------------------
  {
    namespace vt = velmora::testing;
    // One home serves all the driver runs below, which is why the later read can find the session
    // saved by an earlier run.
    vt::DriverHome home;
    // Runs the driver once on the given lines and returns the time with the success of the request
    // numbered 1. The lines sent must therefore use that id. Without such an answer the flag is
    // false and "ok" is not looked up.
    auto timed = [&](const std::vector<vt::Json>& lines) {
      auto t0 = std::chrono::steady_clock::now();
      auto run = vt::run_driver(home, lines);
      double ms = ms_since(t0);
      auto a = run.answer(1);
      bool ok = a && (*a)["ok"].get<bool>();
      return std::pair{ms, ok};
    };
    // With no lines to handle, this run measures start-up and shutdown alone. Its time is
    // subtracted from the others: a base of 40 ms and a save run of 340 ms are printed as 300 ms.
    // Its flag is false, as nothing was asked, and is not printed.
    auto base = timed({});
    vt::Json save_line = vt::invoke_line(1, "save_zuzu_raw_session", vt::Json::parse(save_args));
    auto saved = timed({save_line});
    auto read = timed({vt::invoke_line(1, "read_zuzu_raw_session",
                                       {{"accountId", "123e4567-e89b-42d3-a456-426614174000"},
                                        {"sessionId", "9b2f6c1e-3d4a-4b5c-8d7e-0f1a2b3c4d5e"}})});
    auto restored = timed({vt::invoke_line(1, "stage_full_backup_raw_sessions", vt::Json::parse(restore_args))});
    std::printf(
        "through the commands, round trip to the headless driver with its JSON lines both ways (its start-up of %.1f ms subtracted): save 60000 samples %.1f ms (%s), "
        "read back %.1f ms (%s), staging 200 sessions for a restore %.1f ms (%s)\n",
        base.first, saved.first - base.first, saved.second ? "ok" : "failed", read.first - base.first,
        read.second ? "ok" : "failed", restored.first - base.first, restored.second ? "ok" : "failed");
  }
#endif

  // --- crash run -------------------------------------------------------------
  raw::testing::CrashLoopParams params;
  // The restores here are small, 20 * 10 * 60 = 12,000 samples, a tenth of the timed restore
  // above, since this part repeats them for many kills.
  params.kills = kills;
  params.accounts = 20;
  params.sessions = 10;
  params.samples = 60;
  params.seed = 12345;
  auto t0 = std::chrono::steady_clock::now();
  // Works under the same temporary folder as the benchmarks above, so `tmp` has to live until the
  // loop has ended.
  auto report = raw::testing::run_crash_loop(tmp.path(), params);
  std::printf(
      "crash run: %d kills in %.1f s (one restore %.1f ms); roots found old %d, new %d, "
      "aside without live root %d; violations %zu\n",
      report.kills, ms_since(t0) / 1000, report.restore_ms, report.live_old, report.live_new, report.previous_only,
      report.violations.size());
  for (const auto& v : report.violations) std::printf("  %s\n", v.c_str());
  // A single violation makes the exit code 1, so a script can rely on it without reading the
  // output.
  return report.violations.empty() ? 0 : 1;
}
