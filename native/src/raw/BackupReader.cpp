// The reader of a backup file: the file read front to back through the
// file system into the staging handler (the quick reader for the page's own
// text, the JSON reader for anything else), and the staged trees exchanged
// or discarded later.
#include "raw/RawBackup.h"

#include "raw/BackupStaging.h"
#include "raw/BackupStream.h"
#include "raw/BackupText.h"
#include "raw/RawPaths.h"

#include <algorithm>
#include <array>
#include <istream>
#include <limits>

namespace velmora::raw {

namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kTooLong = kNoEnd - 1;
// The longest value the quick reader holds whole; a longer one (the
// document of years of records, or anything else) goes to the JSON reader
// as a stream.
constexpr std::uint64_t kValueBytes = 4u << 20;

// Whether a byte may stand in a JSON text outside its strings (white space,
// structure, numbers, the letters of true, false and null), by its value.
constexpr auto kJsonBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \n\r\t{}[],:\"-+.eEtrufalsn0123456789")) table[c] = true;
  return table;
}();
constexpr bool json_byte(char c) { return kJsonBytes[static_cast<unsigned char>(c)]; }

// Where the JSON value that starts at some position ends, found piece by
// piece as the window fills, with the rules of text::value_end: strings and
// nesting are followed, the value itself is not checked. A byte that no JSON
// text holds outside a string ends it there, so that the value is refused
// at that byte, not after the window's limit.
class ValueScan {
 public:
  // The offset in `t` just past the value, or npos when it goes on.
  std::size_t feed(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (in_string_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') {
          in_string_ = false;
          if (depth_ == 0) return i + 1;
        }
      } else if (!json_byte(c)) {
        return i;
      } else if (!started_) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        started_ = true;
        --i;  // look at it again as part of the value
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if (c == '}' || c == ']') {
        if (depth_ == 0) return i;  // a scalar ended by its container
        if (--depth_ == 0) return i + 1;
      } else if (depth_ == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
        return i;
      }
    }
    return std::string_view::npos;
  }
  // Whether the value is complete where the text ends.
  bool ends_with_text() const { return started_ && depth_ == 0 && !in_string_; }

 private:
  std::size_t depth_ = 0;
  bool started_ = false, in_string_ = false, escaped_ = false;
};

// The quick reader of a backup file: the structure down to each sample read
// here, every sample in the plain form turned into the raw files' form
// without a tree, and everything else (the document, other members, values
// of other shapes, samples in another form) handed to the JSON reader as
// that one value. The handler sees the same events either way.
class QuickBackupReader {
 public:
  enum class Outcome { valid, invalid, general };

  QuickBackupReader(BackupSource& source, BackupSax& sax) : src_(source), sax_(sax) {}

  Outcome read() {
    skip_ws();
    if (!is('{')) return Outcome::general;
    if (!members()) return failed_;
    skip_ws();
    return src_.has(i_) ? Outcome::invalid : Outcome::valid;
  }

  // Where the reader stopped (the JSON reader goes on from there).
  std::uint64_t position() const { return i_; }

 private:
  bool is(char c) { return src_.has(i_) && src_.at(i_) == c; }
  void skip_ws() {
    src_.keep_from(i_);
    while (src_.has(i_)) {
      const char c = src_.at(i_);
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++i_;
      src_.keep_from(i_);
    }
  }
  bool fail(Outcome why = Outcome::invalid) {
    failed_ = why;
    return false;
  }

  // The end of the value at i_ (kNoEnd: the text ends first; kTooLong: it
  // goes on past `limit` bytes). Its bytes stay in the window.
  std::uint64_t value_end(std::uint64_t limit) {
    src_.keep_from(i_);
    ValueScan scan;
    std::uint64_t at = i_;
    for (;;) {
      if (!src_.has(at)) return scan.ends_with_text() && !src_.error ? at : kNoEnd;
      std::string_view bytes = src_.from(at);
      if (std::size_t end = scan.feed(bytes); end != std::string_view::npos) return at + end;
      at += bytes.size();
      if (at - i_ > limit) return kTooLong;
    }
  }

  // One value handed to the JSON reader: as its own text when it is short,
  // otherwise read by it from the window on (an object, an array or a
  // string, which it reads exactly to their last byte).
  bool general_value() {
    const std::uint64_t end = value_end(kValueBytes);
    if (end == kNoEnd) return fail();
    if (end != kTooLong) return parse(src_.span(i_, end), end);
    if (!is('{') && !is('[') && !is('"')) return fail();
    BackupSourceBuf buf(src_, i_);
    std::istream in(&buf);
    bool ok = false;
    try {
      ok = Json::sax_parse(in, &sax_, nlohmann::detail::input_format_t::json, false);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) return fail();
    i_ = buf.position();
    return true;
  }
  bool parse(std::string_view span, std::uint64_t end) {
    bool ok = false;
    try {
      ok = Json::sax_parse(span.begin(), span.end(), &sax_, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) return fail();
    i_ = end;
    return true;
  }

  // A member name, read by the JSON reader when it has escapes; whether it
  // names a raw map (escaped names never match the raw maps' plain names).
  bool name(bool* raw_map = nullptr) {
    skip_ws();
    if (!is('"')) return fail();
    const std::uint64_t end = value_end(kNoEnd);
    if (end == kNoEnd) return fail();
    std::string_view span = src_.span(i_, end);
    std::string key;
    const bool plain = span.find('\\') == std::string_view::npos;
    if (plain) {
      key.assign(span.substr(1, span.size() - 2));
      for (unsigned char c : key)
        if (c < 0x20) return fail();
    } else {
      try {
        key = Json::parse(span.begin(), span.end()).get<std::string>();
      } catch (const std::exception&) {
        return fail();
      }
    }
    if (raw_map) *raw_map = plain && (key == "rawSessions" || key == "thoraxRawSessions");
    i_ = end;
    skip_ws();
    if (!is(':')) return fail();
    ++i_;
    skip_ws();
    sax_.key(key);
    return true;
  }

  // The members of an object, then its end.
  template <typename Member>
  bool object_of(Member member) {
    ++i_;  // '{'
    sax_.start_object(static_cast<std::size_t>(-1));
    skip_ws();
    if (is('}')) {
      ++i_;
      sax_.end_object();
      return true;
    }
    for (;;) {
      if (!member()) return false;
      skip_ws();
      if (is(',')) {
        ++i_;
        continue;
      }
      if (!is('}')) return fail();
      ++i_;
      sax_.end_object();
      return true;
    }
  }

  bool members() {
    return object_of([this] {
      bool raw_map = false;
      if (!name(&raw_map)) return false;
      if (raw_map && is('{')) return object_of([this] { return name() && participant(); });
      return general_value();
    });
  }

  bool participant() {
    if (!is('{')) return general_value();
    return object_of([this] { return name() && session(); });
  }

  bool session() {
    if (!is('[')) return general_value();
    ++i_;
    sax_.start_array(static_cast<std::size_t>(-1));
    skip_ws();
    if (is(']')) {
      ++i_;
      sax_.end_array();
      return true;
    }
    for (;;) {
      skip_ws();
      const std::uint64_t end = value_end(kValueBytes);
      if (end == kNoEnd) return fail();
      encoded_.clear();
      bool usable = false;
      if (end != kTooLong && text::sample_to_raw(src_.span(i_, end), encoded_, usable)) {
        sax_.put_sample(encoded_, usable);
        i_ = end;
      } else if (!general_value()) {
        return false;
      }
      skip_ws();
      if (is(',')) {
        ++i_;
        continue;
      }
      if (!is(']')) return fail();
      ++i_;
      sax_.end_array();
      return true;
    }
  }

  BackupSource& src_;
  BackupSax& sax_;
  std::uint64_t i_ = 0;
  Outcome failed_ = Outcome::invalid;
  std::string encoded_;
};

}  // namespace

BackupRead read_backup(const RawContext& ctx, const std::string& path, const Progress& progress) {
  BackupRead out;
  out.schema = out.data = out.integrity = OrderedJson(OrderedJson::value_t::discarded);
  FileSystem& fs = ctx.fs;
  auto file = fs.open_file(path);
  if (!file) {
    out.read_error = "无法读取文件：" + file.error();
    return out;
  }
  const std::uint64_t total = file->size;
  if (progress) progress(0, total);

  // The staged trees, beside the live roots.
  {
    auto data = raw_data_dir(ctx);
    if (data) out.data_dir = *data;
    if (!data) {
      out.stage_error.emplace("无法确定颈部训练数据目录：" + data.error(), data.error());
    } else if (auto made = fs.create_dirs(out.data_dir); !made) {
      out.stage_error.emplace("无法创建颈部训练数据目录：" + made.error(), made.error());
    } else {
      recover_raw_dirs(ctx);
      out.uuid = random_uuid(fs);
      hold_restore_dirs(out.uuid);
    }
  }
  BackupSax sax(ctx, out, out.data_dir);
  if (!out.uuid.empty()) {
    std::string head = staged_root_dir(out.data_dir, "zuzu-raw", out.uuid);
    std::string chest = staged_root_dir(out.data_dir, "thorax-raw", out.uuid);
    sax.set_dirs(head, chest);
    if (auto r = fs.create_dir(head); !r) sax.stage_failed(r.error(), "", true);
    else if (auto c = fs.create_dir(chest); !c) sax.stage_failed(c.error(), "", true);
  }

  // The quick reader, and the general one from where it found the text is
  // not an object. Either stops at the first byte that cannot belong to a
  // backup, and nothing after it is read: a valid text has been read to its
  // end, and a refused one is refused for what was read up to there (a read
  // failure, then bytes that are not UTF-8, then the JSON).
  BackupSource source(fs, file->handle, total, progress);
  if (source.starts_with_bom()) {
    out.json = false;
  } else {
    QuickBackupReader reader(source, sax);
    const auto outcome = reader.read();
    if (outcome != QuickBackupReader::Outcome::general) {
      out.json = outcome == QuickBackupReader::Outcome::valid && !sax.failed_depth;
    } else {
      BackupSourceBuf buf(source, reader.position());
      std::istream in(&buf);
      bool parsed = false;
      try {
        parsed = Json::sax_parse(in, &sax, nlohmann::detail::input_format_t::json, true);
      } catch (const std::exception&) {
        parsed = false;
      }
      out.json = parsed && !sax.failed_depth;
    }
  }
  out.too_deep = sax.failed_depth;
  (void)fs.close(file->handle);
  if (source.error) out.read_error = "无法读取文件：" + *source.error;
  else if (!source.utf8_ok()) out.read_error = "无法读取文件：文件不是有效的 UTF-8 文本";
  // A refused file was read only as far as it had to be.
  if (progress) progress(out.json ? total : std::min(source.end(), total), total);
  if (out.read_error || !out.json) {
    discard_staged_raw_sessions(ctx, out);
    out.uuid.clear();
    return out;
  }
  sax.finish();
  for (const auto& p : out.chest.participants) out.chest_sessions = out.chest_sessions || !p.sessions.empty();
  return out;
}

Result<void> restore_refusal(const BackupRead& read, bool with_thorax) {
  if (read.uuid.empty() && !read.stage_error) return make_error("没有待恢复的原始数据");
  if (read.head_id_error) return make_error(*read.head_id_error);
  if (with_thorax && read.chest_id_error) return make_error(*read.chest_id_error);
  if (read.stage_error)
    return make_error(with_thorax && read.chest_sessions ? read.stage_error->second : read.stage_error->first);
  return {};
}

void discard_staged_raw_sessions(const RawContext& ctx, const BackupRead& staged) {
  if (staged.uuid.empty()) return;
  for (const char* root : {"zuzu-raw", "thorax-raw"}) {
    std::string dir = staged_root_dir(staged.data_dir, root, staged.uuid);
    if (ctx.fs.exists(dir)) (void)ctx.fs.remove_all(dir);
  }
  release_restore_dirs(staged.uuid);
}

}  // namespace velmora::raw
