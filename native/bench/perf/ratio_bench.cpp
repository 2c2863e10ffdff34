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
//   velmora-ratio-bench [pairs [decoding|save]]    (default 7 pairs, both rows)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// The clock is steady_clock, so a change of the system time during a run cannot bend a
// measurement.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes its values by copy, because the sort would otherwise break the pairing of the caller's
// lists. An even count gives the mean of the two middle values: {4, 1, 3, 2} gives 2.5. The list
// must hold at least one value, which the minimum of five pairs in main ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The three lists run in parallel: entry i of each belongs to pair i, and the loop is bounded by
// `ratios` alone, so `refs` and `mine` must be at least as long.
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
  // Writing the bound as i + 20 <= n avoids the unsigned wrap that n - 20 would give on a short
  // notification. With 45 bytes, frames are read at 0 and 20 and the last 5 bytes are ignored.
  for (std::size_t i = 0; i + 20 <= n; i += 20) {
    // A block without the two marker bytes is skipped whole; the loop does not search for a marker
    // inside it, so frames must start at multiples of 20.
    if (p[i] != 0x55 || p[i + 1] != 0x61) continue;
    static constexpr float kScale[9] = {16, 16, 16, 2000, 2000, 2000, 180, 180, 180};
    for (int k = 0; k < 9; ++k) {
      // Each word is little-endian and signed, and the cast to int16_t restores the sign. Bytes 00
      // 40 give 16384, which is 0.5 of full scale, or 8 on the first three channels; bytes 00 C0
      // give -16384, or -8. The ninth word ends at byte 19, the last of the frame.
      const int16_t w = static_cast<int16_t>(p[i + 2 + 2 * k] | (p[i + 3 + 2 * k] << 8));
      out.push_back(w / 32768.0f * kScale[k]);
    }
    ++frames;
  }
  return frames;
}

// Both sides run over the same prepared notifications and return frames per second. One timing
// covers 150 rounds of 4,000 frames, that is 600,000 frames in 400 notifications.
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
  // Both loops add their counts here, so that the decoding has a visible result and cannot be
  // dropped as dead work.
  double sink = 0;
  auto plain = [&] {
    std::vector<float> out;
    // Room for 36,000 floats is taken before the clock starts, and clear() keeps it, so no round
    // pays for the buffer growing.
    out.reserve(kFrames * 9);
    auto t0 = Clock::now();
    for (std::size_t r = 0; r < kRounds; ++r) {
      out.clear();
      for (const auto& n : notes) sink += static_cast<double>(plain_decode(n, out));
    }
    return kRounds * kFrames / seconds_since(t0);
  };
  // The decoder and its clock live outside the lambda and carry on from one timing to the next, so
  // the decoder keeps its state and never sees time run backwards, even though the frames start
  // over each round.
  imu::PoseDecoder decoder;
  uint64_t now = 1'700'000'000'000;
  auto project = [&] {
    std::vector<imu::StreamItem> items;
    auto t0 = Clock::now();
    for (std::size_t r = 0; r < kRounds; ++r)
      for (const auto& n : notes) {
        items.clear();
        // The time moves on by 100 a notification, 10 for each of its ten frames, before the call
        // receives it.
        decoder.feed(n, now += 10 * kPer, items);
        sink += static_cast<double>(items.size());
      }
    return kRounds * kFrames / seconds_since(t0);
  };
  plain();
  project();  // warm-up
  std::vector<double> refs, mine, ratios;
  for (int i = 0; i < pairs; ++i) {
    // The reference runs right before the project in each pair, so a slow change in the machine's
    // speed touches both sides of a ratio alike.
    refs.push_back(plain() / 1e6);
    mine.push_back(project() / 1e6);
    // These are speeds, so a higher ratio is better; the save row divides times, and there a lower
    // one is better.
    ratios.push_back(mine.back() / refs.back());
  }
  print_row("frame decoding, project speed / plain decoder speed (10 frames a notification)", refs, mine, ratios,
            "million frames/s", ">= 0.8");
  // The sum is made of whole counts and can never be 0.5, so nothing is printed; the comparison is
  // there to make `sink` used.
  if (sink == 0.5) std::puts("");
}

// --- raw save ---------------------------------------------------------------

// The real file system, with the time spent in each step of a save.
class TimedFileSystem final : public raw::FileSystem {
 public:
  double write_ms = 0, flush_ms = 0, move_ms = 0, folder_ms = 0, other_ms = 0;
  void reset() { write_ms = flush_ms = move_ms = folder_ms = other_ms = 0; }
  template <typename F>
  static auto timed(double& into, F f) {
    auto t0 = Clock::now();
    auto r = f();
    into += seconds_since(t0) * 1000;
    return r;
  }

  Result<std::vector<std::string>> create_dirs(const std::string& p) override { return timed(other_ms, [&] { return real().create_dirs(p); }); }
  Result<void> create_dir(const std::string& p) override { return timed(other_ms, [&] { return real().create_dir(p); }); }
  bool exists(const std::string& p) override { return timed(other_ms, [&] { return real().exists(p); }); }
  Result<int> create_file(const std::string& p) override { return timed(other_ms, [&] { return real().create_file(p); }); }
  Result<void> write(int h, std::string_view b) override { return timed(write_ms, [&] { return real().write(h, b); }); }
  Result<void> sync(int h) override { return timed(flush_ms, [&] { return real().sync(h); }); }
  Result<void> close(int h) override { return real().close(h); }
  Result<void> rename(const std::string& a, const std::string& b) override { return timed(move_ms, [&] { return real().rename(a, b); }); }
  Result<void> sync_dir(const std::string& p) override { return timed(folder_ms, [&] { return real().sync_dir(p); }); }
  Result<std::string> read_file(const std::string& p) override { return real().read_file(p); }
  Result<std::vector<raw::DirEntry>> list_dir(const std::string& p) override { return timed(other_ms, [&] { return real().list_dir(p); }); }
  Result<void> remove_all(const std::string& p) override { return real().remove_all(p); }
  Result<void> remove_file(const std::string& p) override { return real().remove_file(p); }
  std::int64_t changed_at(const std::string& p) override { return real().changed_at(p); }
  std::array<uint8_t, 16> random16() override { return real().random16(); }

 private:
  static raw::FileSystem& real() { return raw::posix_file_system(); }
};

// Times whole saves against plain writes of equally many bytes, then prints where the median
// pair's time went. Returns false as soon as one save fails, since a pair without a valid time
// would spoil the median.
bool bench_save(int pairs) {
  namespace fs = std::filesystem;
  // The process id in the name keeps two benchmarks running at once out of each other's folder.
  const fs::path tmp = fs::temp_directory_path() / ("velmora-ratio-bench-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  const std::string data = (tmp / "data").string();
  TimedFileSystem timed_fs;
  raw::RawContext ctx{timed_fs, [&]() -> Result<std::string> { return data; }};
  Json samples = Json::array();
  for (int i = 0; i < 60000; ++i) samples.push_back(head_sample(i));
  // The argument text is built once, outside the timed part, and every save starts from this same
  // text.
  const std::string args_text = Json{{"accountId", "123e4567-e89b-42d3-a456-426614174000"},
                                     {"sessionId", "9b2f6c1e-3d4a-4b5c-8d7e-0f1a2b3c4d5e"},
                                     {"samples", std::move(samples)}}
                                    .dump();
  std::size_t file_bytes = 0;
  // Where the last save's time went.
  double layout_ms = 0, read_ms = 0, encode_ms = 0;
  // What the bridge and the save command do with a long argument text: keep
  // the text and read its layout piece by piece while worker threads read
  // and encode the samples, read the other members, write the samples'
  // text, flush, move, answer.
  auto project = [&]() -> double {
    timed_fs.reset();
    auto t0 = Clock::now();
    std::string kept;
    // The capacity covers the text plus the reader's padding, and it is reserved before the copy
    // so that assign() fills the buffer without moving it. This copy is counted in layout_ms.
    kept.reserve(args_text.size() + quickjson::padding());
    kept.assign(args_text);
    // The window reads the layout piece by piece as the pieces arrive.
    quickjson::Layout layout;
    // Pieces are 1,048,576 bytes and substr() shortens the last one: a text of 2,500,000 bytes is
    // fed as two full pieces and one of 402,848.
    for (std::size_t at = 0; at < kept.size(); at += std::size_t{1} << 20)
      layout.feed(std::string_view(kept).substr(at, std::size_t{1} << 20));
    layout_ms = seconds_since(t0) * 1000;
    auto args = quickjson::QuickObject::parse(kept, std::move(layout));
    if (!args) {
      std::fprintf(stderr, "the quick reader declined the argument text\n");
      // A negative time marks a failed save; callers test for it before using the value.
      return -1;
    }
    read_ms = seconds_since(t0) * 1000 - layout_ms;
    auto ref = raw::save_streamed_raw_session(
        ctx, raw::RawDevice::zuzu, *args->string_member("accountId"), *args->string_member("sessionId"),
        [&](const raw::PieceWriter& write) -> Result<void> {
          Result<void> wrote;
          // `wrote` keeps the result of the latest write, and a failed write also stops the
          // encoder by returning false. If the encoder fails while `wrote` is still good, the
          // fault lies in encoding and gets its own message; otherwise the write's own error is
          // passed on.
          if (!args->dump_array_member("samples", [&](std::string_view piece) { return static_cast<bool>(wrote = write(piece)); }) && wrote)
            return make_error("the quick reader could not encode the samples");
          return wrote;
        });
    std::string answer = Json(ref ? *ref : std::string()).dump();
    // The time is taken before the error check and the file size lookup, so neither counts as part
    // of the save.
    const double s = seconds_since(t0);
    // What is left after the separately measured steps. other_ms is not subtracted, so creating
    // folders and files and listing them is part of this figure, as are the untimed calls.
    encode_ms = s * 1000 - layout_ms - read_ms - timed_fs.write_ms - timed_fs.flush_ms - timed_fs.move_ms - timed_fs.folder_ms;
    if (!ref) {
      std::fprintf(stderr, "save failed: %s\n", ref.error().c_str());
      return -1;
    }
    file_bytes = fs::file_size(fs::path(data) / *ref);
    return s;
  };
  std::string bytes;
  const std::string plain_path = (tmp / "plain.json").string();
  // Opening, flushing and closing are timed with the writing, because the save being compared
  // flushes its file too. It reads `bytes` by reference, which is filled only after the first save
  // has told the size.
  auto plain = [&]() -> double {
    auto t0 = Clock::now();
    const int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    // write() may accept fewer bytes than asked, so the loop goes on from `done` until all are out
    // or a call makes no progress.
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
  std::vector<std::array<double, 7>> splits;
  for (int i = 0; i < pairs; ++i) {
    refs.push_back(plain() * 1000);
    const double s = project();
    if (s < 0) return false;
    mine.push_back(s * 1000);
    ratios.push_back(mine.back() / refs.back());
    // Copied out right away, since the next project() call overwrites all seven. The order here
    // must match m[0] to m[6] in the print below.
    splits.push_back({layout_ms, read_ms, encode_ms, timed_fs.write_ms, timed_fs.flush_ms, timed_fs.move_ms, timed_fs.folder_ms});
  }
  char what[200];
  std::snprintf(what, sizeof what,
                "saving a 60,000-sample session natively (argument text to answer) / writing and flushing %.1f MB",
                file_bytes / 1e6);
  print_row(what, refs, mine, ratios, "ms", "<= 3");
  // The split of the median pair.
  std::vector<std::size_t> order(ratios.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts pair numbers rather than the ratios, so the split can be found again. Ratios {2.9, 2.1,
  // 2.5} give the order {1, 2, 0}, whose middle entry is pair 2. With an even number of pairs this
  // picks the upper of the two middle ones, while the printed median is their mean.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ratios[a] < ratios[b]; });
  const auto& m = splits[order[order.size() / 2]];
  std::printf("  split of the median pair (ms): copying the %.1f MB argument text and reading its layout in 1 MB "
              "pieces, the samples read and the file's text encoded beside it on up to 6 worker threads (the window "
              "does this as the pieces arrive) %.0f, waiting for the last samples and reading the other members %.0f, "
              "the rest of the save (ids, folders, the staged file, the answer) %.0f, writing %.0f, flushing %.0f, "
              "moving %.0f, flushing the folder %.0f\n",
              args_text.size() / 1e6, m[0], m[1], m[2], m[3], m[4], m[5], m[6]);
  // The same bytes as the JSON tree the general path goes through.
  {
    // Runs after all timing: the samples are encoded once from the parsed tree and once by the
    // quick reader, and the two texts are compared byte for byte. The outcome is only printed and
    // does not change the return value.
    Json tree = Json::parse(args_text);
    auto tree_bytes = raw::encode_raw_json(tree["samples"]);
    std::string kept;
    kept.reserve(args_text.size() + quickjson::padding());
    kept.assign(args_text);
    auto args = quickjson::QuickObject::parse(kept);
    auto quick = args->dump_member("samples");
    std::printf("  the file's bytes are the JSON tree's: %s\n", tree_bytes && quick && *tree_bytes == *quick ? "yes" : "NO");
  }
  std::error_code ec;
  // The error_code form keeps a failed clean-up from throwing after the results are out.
  fs::remove_all(tmp, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // At least five pairs are run: an argument of 3, or one that is not a number and reads as 0,
  // gives 5.
  const int pairs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  const std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "decoding") bench_decoding(pairs);
  if (only.empty() || only == "save") return bench_save(pairs) ? 0 : 1;
  return 0;
}
