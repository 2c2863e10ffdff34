// The reader of a backup file: the file read front to back into the staging
// handler (the quick reader for the page's own text, the JSON reader for
// anything else), and the staged trees exchanged or discarded later.
#include "raw/RawBackup.h"

#include "raw/BackupStaging.h"
#include "raw/BackupStream.h"
#include "raw/BackupText.h"

#include <sys/mman.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <istream>

namespace velmora::raw {

namespace {

// The backup file mapped into memory, read front to back; what lies behind
// the reader is given back every 16 MB, so that the mapping never holds
// more than that resident.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<const char*>(p);
      ::madvise(p, size, MADV_SEQUENTIAL);
    }
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  bool mapped() const { return data_ != nullptr; }
  std::string_view text() const { return {data_, size_}; }
  void done_up_to(std::size_t at) {
    constexpr std::size_t step = 16u << 20;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (at < released_ + step) return;
    const std::size_t until = at / page * page;
    ::madvise(const_cast<char*>(data_) + released_, until - released_, MADV_DONTNEED);
    released_ = until;
  }
  void release_all() {
    released_ = 0;
    ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;
};

// The quick reader of a backup file: the structure down to each sample read
// here, every sample in the plain form turned into the raw files' form
// without a tree, and everything else (the document, other members, values
// of other shapes, samples in another form) handed to the JSON reader as
// the text of that one value. The handler sees the same events either way.
class QuickBackupReader {
 public:
  enum class Outcome { valid, invalid, general };

  QuickBackupReader(std::string_view text, BackupSax& sax, MappedFile& file, const Progress& progress)
      : t_(text), sax_(sax), file_(file), progress_(progress) {}

  Outcome read() {
    skip_ws();
    if (i_ >= t_.size() || t_[i_] != '{') return Outcome::general;
    if (!members()) return failed_;
    skip_ws();
    return i_ == t_.size() ? Outcome::valid : Outcome::invalid;
  }

 private:
  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool fail(Outcome why = Outcome::invalid) {
    failed_ = why;
    return false;
  }

  // One value handed to the JSON reader as its own text.
  bool general_value() {
    std::size_t end = text::value_end(t_, i_);
    if (end == std::string_view::npos) return fail();
    std::string_view span = t_.substr(i_, end - i_);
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

  // A member name, read by the JSON reader (escapes and all).
  bool name() {
    skip_ws();
    if (i_ >= t_.size() || t_[i_] != '"') return fail();
    std::size_t end = text::value_end(t_, i_);
    if (end == std::string_view::npos) return fail();
    std::string key;
    std::string_view span = t_.substr(i_, end - i_);
    if (span.find('\\') == std::string_view::npos) {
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
    i_ = end;
    skip_ws();
    if (i_ >= t_.size() || t_[i_] != ':') return fail();
    ++i_;
    skip_ws();
    sax_.key(key);
    return true;
  }

  // The members of an object at `depth` (1: the file's, 2: a raw map's,
  // 3: a participant's), then its end.
  template <typename Member>
  bool object_of(Member member) {
    ++i_;  // '{'
    sax_.start_object(static_cast<std::size_t>(-1));
    skip_ws();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      sax_.end_object();
      return true;
    }
    for (;;) {
      if (!member()) return false;
      skip_ws();
      if (i_ >= t_.size()) return fail();
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] != '}') return fail();
      ++i_;
      sax_.end_object();
      return true;
    }
  }

  bool members() {
    return object_of([this] {
      std::size_t at = i_;
      if (!name()) return false;
      std::string_view key = key_at(at);
      if ((key == "rawSessions" || key == "thoraxRawSessions") && i_ < t_.size() && t_[i_] == '{')
        return object_of([this] { return name() && participant(); });
      return general_value();
    });
  }

  // The name's text as it stands between its quotes (escaped names never
  // match the raw maps' plain names).
  std::string_view key_at(std::size_t at) {
    while (at < t_.size() && t_[at] != '"') ++at;
    std::size_t end = text::value_end(t_, at);
    return t_.substr(at + 1, end - at - 2);
  }

  bool participant() {
    if (i_ >= t_.size() || t_[i_] != '{') return general_value();
    return object_of([this] { return name() && session(); });
  }

  bool session() {
    if (i_ >= t_.size() || t_[i_] != '[') return general_value();
    ++i_;
    sax_.start_array(static_cast<std::size_t>(-1));
    skip_ws();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      sax_.end_array();
      return true;
    }
    for (;;) {
      skip_ws();
      std::size_t end = text::value_end(t_, i_);
      if (end == std::string_view::npos) return fail();
      encoded_.clear();
      bool usable = false;
      if (text::sample_to_raw(t_.substr(i_, end - i_), encoded_, usable)) {
        sax_.put_sample(encoded_, usable);
        i_ = end;
      } else if (!general_value()) {
        return false;
      }
      file_.done_up_to(i_);
      if (progress_) progress_(i_, t_.size());
      skip_ws();
      if (i_ >= t_.size()) return fail();
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] != ']') return fail();
      ++i_;
      sax_.end_array();
      return true;
    }
  }

  std::string_view t_;
  BackupSax& sax_;
  MappedFile& file_;
  const Progress& progress_;
  std::size_t i_ = 0;
  Outcome failed_ = Outcome::invalid;
  std::string encoded_;
};

}  // namespace

BackupRead read_backup(const RawContext& ctx, const std::string& path, const Progress& progress) {
  BackupRead out;
  out.schema = out.data = out.integrity = OrderedJson(OrderedJson::value_t::discarded);
  FileSystem& fs = ctx.fs;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.read_error = "无法读取文件：" + os_error_text(errno);
    return out;
  }
  std::uint64_t total = 0;
  if (off_t end = ::lseek(fd, 0, SEEK_END); end > 0) total = static_cast<std::uint64_t>(end);
  ::lseek(fd, 0, SEEK_SET);
  if (progress) progress(0, total);

  // The staged trees, beside the live roots.
  std::string parent;
  {
    auto data = ctx.data_dir();
    if (data) {
      parent = *data;
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    }
    if (!data) {
      out.stage_error.emplace("无法确定颈部训练数据目录：" + data.error(), data.error());
    } else if (auto made = fs.create_dirs(parent); !made) {
      out.stage_error.emplace("无法创建颈部训练数据目录：" + made.error(), made.error());
    } else {
      recover_raw_dirs(ctx);
      out.uuid = random_uuid(fs);
      hold_restore_dirs(out.uuid);
    }
  }
  BackupSax sax(ctx, out, parent);
  if (!out.uuid.empty()) {
    std::string head = parent + "/zuzu-raw.restore-" + out.uuid;
    std::string chest = parent + "/thorax-raw.restore-" + out.uuid;
    sax.set_dirs(head, chest);
    if (auto r = fs.create_dir(head); !r) sax.stage_failed(r.error(), "", true);
    else if (auto c = fs.create_dir(chest); !c) sax.stage_failed(c.error(), "", true);
  }

  // The quick reader over the mapped file; the general one, through a
  // buffer, for a file that cannot be mapped or is not an object.
  bool general = true;
  MappedFile mapped(fd, static_cast<std::size_t>(total));
  if (mapped.mapped()) {
    std::string_view text = mapped.text();
    bool utf8 = true;
    constexpr std::size_t chunk = 16u << 20;
    for (std::size_t a = 0; a < text.size() && utf8;) {
      std::size_t b = std::min(text.size(), a + chunk);
      while (b < text.size() && b > a && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
      utf8 = text::is_utf8(text.substr(a, b - a));
      mapped.done_up_to(b);
      a = b;
    }
    mapped.release_all();
    if (!utf8) {
      out.read_error = "无法读取文件：文件不是有效的 UTF-8 文本";
      general = false;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
      out.json = false;
      general = false;
    } else {
      QuickBackupReader reader(text, sax, mapped, progress);
      const auto outcome = reader.read();
      if (outcome != QuickBackupReader::Outcome::general) {
        general = false;
        out.json = outcome == QuickBackupReader::Outcome::valid && !sax.failed_depth;
      }
    }
  }
  if (general) {
    ::lseek(fd, 0, SEEK_SET);
    CheckedFileBuf buf(fd, total, progress);
    std::istream in(&buf);
    bool parsed = false;
    try {
      parsed = Json::sax_parse(in, &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
      parsed = false;
    }
    buf.drain();
    out.json = parsed && !buf.bom && !sax.failed_depth;
    if (buf.error) out.read_error = "无法读取文件：" + *buf.error;
    else if (!buf.utf8_ok()) out.read_error = "无法读取文件：文件不是有效的 UTF-8 文本";
  }
  ::close(fd);
  if (progress) progress(total, total);
  if (out.read_error || !out.json) {
    discard_staged_raw_sessions(ctx, out.uuid);
    out.uuid.clear();
    return out;
  }
  sax.finish();
  for (const auto& p : out.chest.participants) out.chest_sessions = out.chest_sessions || !p.sessions.empty();
  return out;
}

Result<void> restore_staged_raw_sessions(const RawContext& ctx, const BackupRead& staged, bool with_thorax) {
  Result<void> done;
  if (staged.uuid.empty() && !staged.stage_error) {
    done = make_error("没有待恢复的原始数据");
  } else if (staged.head_id_error) {
    done = make_error(*staged.head_id_error);
  } else if (with_thorax && staged.chest_id_error) {
    done = make_error(*staged.chest_id_error);
  } else if (staged.stage_error) {
    done = make_error(with_thorax && staged.chest_sessions ? staged.stage_error->second : staged.stage_error->first);
  } else if (with_thorax) {
    done = exchange_staged_roots(ctx, staged.uuid, staged.chest_sessions);
  } else {
    done = exchange_staged_head(ctx, staged.uuid);
  }
  discard_staged_raw_sessions(ctx, staged.uuid);
  return done;
}

void discard_staged_raw_sessions(const RawContext& ctx, const std::string& uuid) {
  if (uuid.empty()) return;
  auto data = ctx.data_dir();
  if (data) {
    std::string parent = *data;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    for (const char* root : {"zuzu-raw", "thorax-raw"}) {
      std::string dir = parent + "/" + root + ".restore-" + uuid;
      if (ctx.fs.exists(dir)) (void)ctx.fs.remove_all(dir);
    }
  }
  release_restore_dirs(uuid);
}

}  // namespace velmora::raw
