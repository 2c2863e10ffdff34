// ratio_bench: the native figures as ratios against plain references run in
// the same process, interleaved (reference, project, reference, project...),
// with the median of the pair ratios:
//  - frame decoding: the receive path (cut frames out of notifications,
//    decode, time, build the poses) against a plain loop that decodes each
//    20-byte frame into floats; ratio = project speed / plain speed;
//  - saving a ten-minute head session (60,000 samples) from its command
//    argument text, against writing and flushing the same number of bytes to
//    a file; ratio = project time / plain time.
//
//   velmora-ratio-bench [pairs]    (default 7)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imu/PoseDecoder.h"
#include "imu/Protocol.h"
#include "quickjson/QuickJson.h"
#include "raw/RawSessions.h"
#include "HeadSample.h"
#include "MotionFrame.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;
using raw::Json;
using bench::head_sample;
using bench::motion_frame;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_row(const char* what, const std::vector<double>& refs, const std::vector<double>& mine,
               const std::vector<double>& ratios, const char* unit, const char* aim) {
  std::printf("%s: ratio %.2f (median of %zu pairs; aim %s)\n  pairs (reference / project %s):", what, median(ratios),
              ratios.size(), aim, unit);
  for (std::size_t i = 0; i < ratios.size(); ++i) std::printf(" %.3g/%.3g", refs[i], mine[i]);
  std::printf("\n");
}

// --- frame decoding ---------------------------------------------------------

// The plain decoder: every whole 20-byte frame of a notification becomes
// nine floats in a buffer.
std::size_t plain_decode(const std::vector<uint8_t>& note, std::vector<float>& out) {
  std::size_t frames = 0;
  const uint8_t* p = note.data();
  const std::size_t n = note.size();
  for (std::size_t i = 0; i + 20 <= n; i += 20) {
    if (p[i] != 0x55 || p[i + 1] != 0x61) continue;
    static constexpr float kScale[9] = {16, 16, 16, 2000, 2000, 2000, 180, 180, 180};
    for (int k = 0; k < 9; ++k) {
      const int16_t w = static_cast<int16_t>(p[i + 2 + 2 * k] | (p[i + 3 + 2 * k] << 8));
      out.push_back(w / 32768.0f * kScale[k]);
    }
    ++frames;
  }
  return frames;
}

void bench_decoding(int pairs) {
  constexpr std::size_t kFrames = 4000, kPer = 10, kRounds = 150;
  std::vector<std::vector<uint8_t>> notes;
  for (std::size_t i = 0; i < kFrames; i += kPer) {
    std::vector<uint8_t> n;
    for (std::size_t k = 0; k < kPer; ++k) {
      auto f = motion_frame(static_cast<uint32_t>(i + k));
      n.insert(n.end(), f.begin(), f.end());
    }
    notes.push_back(std::move(n));
  }
  double sink = 0;
  auto plain = [&] {
    std::vector<float> out;
    out.reserve(kFrames * 9);
    auto t0 = Clock::now();
    for (std::size_t r = 0; r < kRounds; ++r) {
      out.clear();
      for (const auto& n : notes) sink += static_cast<double>(plain_decode(n, out));
    }
    return kRounds * kFrames / seconds_since(t0);
  };
  imu::PoseDecoder decoder;
  uint64_t now = 1'700'000'000'000;
  auto project = [&] {
    std::vector<imu::StreamItem> items;
    auto t0 = Clock::now();
    for (std::size_t r = 0; r < kRounds; ++r)
      for (const auto& n : notes) {
        items.clear();
        decoder.feed(n, now += 10 * kPer, items);
        sink += static_cast<double>(items.size());
      }
    return kRounds * kFrames / seconds_since(t0);
  };
  plain();
  project();  // warm-up
  std::vector<double> refs, mine, ratios;
  for (int i = 0; i < pairs; ++i) {
    refs.push_back(plain() / 1e6);
    mine.push_back(project() / 1e6);
    ratios.push_back(mine.back() / refs.back());
  }
  print_row("frame decoding, project speed / plain decoder speed (10 frames a notification)", refs, mine, ratios,
            "million frames/s", ">= 0.8");
  if (sink == 0.5) std::puts("");
}

// --- raw save ---------------------------------------------------------------

bool bench_save(int pairs) {
  namespace fs = std::filesystem;
  const fs::path tmp = fs::temp_directory_path() / ("velmora-ratio-bench-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  const std::string data = (tmp / "data").string();
  raw::RawContext ctx{raw::posix_file_system(), [&]() -> Result<std::string> { return data; }};
  Json samples = Json::array();
  for (int i = 0; i < 60000; ++i) samples.push_back(head_sample(i));
  const std::string args_text = Json{{"accountId", "123e4567-e89b-42d3-a456-426614174000"},
                                     {"sessionId", "9b2f6c1e-3d4a-4b5c-8d7e-0f1a2b3c4d5e"},
                                     {"samples", std::move(samples)}}
                                    .dump();
  std::size_t file_bytes = 0;
  // What the bridge and the save command do with a long argument text: keep
  // the text, read it quickly, re-encode the samples, write the file.
  auto project = [&]() -> double {
    auto t0 = Clock::now();
    std::string kept;
    kept.reserve(args_text.size() + quickjson::padding());
    kept.assign(args_text);
    auto args = quickjson::QuickObject::parse(kept);
    if (!args) {
      std::fprintf(stderr, "the quick reader declined the argument text\n");
      return -1;
    }
    auto samples = args->dump_member("samples");
    auto ref = raw::save_encoded_raw_session(ctx, raw::RawDevice::zuzu, *args->string_member("accountId"),
                                             *args->string_member("sessionId"), *samples);
    std::string answer = Json(ref ? *ref : std::string()).dump();
    const double s = seconds_since(t0);
    if (!ref) {
      std::fprintf(stderr, "save failed: %s\n", ref.error().c_str());
      return -1;
    }
    file_bytes = fs::file_size(fs::path(data) / *ref);
    return s;
  };
  std::string bytes;
  const std::string plain_path = (tmp / "plain.json").string();
  auto plain = [&]() -> double {
    auto t0 = Clock::now();
    const int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    return seconds_since(t0);
  };
  if (project() < 0) return false;  // warm-up; also learns the file's size
  bytes.assign(file_bytes, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 61) bytes[i] = '\n';
  plain();
  std::vector<double> refs, mine, ratios;
  for (int i = 0; i < pairs; ++i) {
    refs.push_back(plain() * 1000);
    const double s = project();
    if (s < 0) return false;
    mine.push_back(s * 1000);
    ratios.push_back(mine.back() / refs.back());
  }
  char what[200];
  std::snprintf(what, sizeof what,
                "saving a 60,000-sample session natively (argument text to answer) / writing and flushing %.1f MB",
                file_bytes / 1e6);
  print_row(what, refs, mine, ratios, "ms", "<= 2");
  // Where the project's time goes, once more apart, beside the JSON tree
  // the save went through before.
  {
    std::string kept;
    kept.reserve(args_text.size() + quickjson::padding());
    auto t0 = Clock::now();
    kept.assign(args_text);
    auto args = quickjson::QuickObject::parse(kept);
    const double parse_ms = seconds_since(t0) * 1000;
    t0 = Clock::now();
    auto samples = args->dump_member("samples");
    const double encode_ms = seconds_since(t0) * 1000;
    t0 = Clock::now();
    auto ref = raw::save_encoded_raw_session(ctx, raw::RawDevice::zuzu, "a", "b", *samples);
    const double write_ms = seconds_since(t0) * 1000;
    t0 = Clock::now();
    Json tree = Json::parse(args_text);
    const double tree_ms = seconds_since(t0) * 1000;
    t0 = Clock::now();
    auto tree_bytes = raw::encode_raw_json(tree["samples"]);
    const double tree_encode_ms = seconds_since(t0) * 1000;
    std::printf("  of it: reading the %.1f MB argument text %.0f ms, encoding the file %.0f ms, "
                "write, flush and move %.0f ms (through a JSON tree: decoding %.0f ms, encoding %.0f ms; same bytes: %s)\n",
                args_text.size() / 1e6, parse_ms, encode_ms, ref ? write_ms : -1.0, tree_ms, tree_encode_ms,
                tree_bytes && *tree_bytes == *samples ? "yes" : "NO");
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  bench_decoding(pairs);
  return bench_save(pairs) ? 0 : 1;
}
