// plugin:fs|*: reading the files the user picked in a file dialog during this
// run, and writing those picked in a save dialog; no others.
#include "host/Core.h"
#include "host/components/Components.h"
#include "raw/OwnedStaging.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace velmora::host {
namespace fs = std::filesystem;

// Reads and writes picked files for the page, after checking that the path is allowed for that
// use. Every write goes through begin(), write_piece() and finish(), with abandon() as the way out
// on failure. A write in one message runs them in a row, while a long one is kept in a table under
// a random token between its begin, piece and end commands. A mutex guards that table. The byte
// decoding and the synced descriptor write are also offered to other components.
int write_all_synced(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

namespace {

// Takes one character at a time: the lead byte gives the number of continuation bytes, n, and the
// first bits of the code point. Each continuation byte then adds six bits, so E2 82 AC builds 0x2,
// 0x82, 0x20AC.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the character's last byte, so a character cut off by the end of the
    // text is refused before anything past it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0
    // with n = 1, which should have taken one byte; ED A0 80 decodes to the surrogate 0xD800.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

Result<std::string> read_all(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("无法读取文件：" + os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may change errno.
      int err = errno;
      ::close(fd);
      return make_error("无法读取文件：" + os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A write to a picked file: staged beside the file under a name of its own
// (recorded in the data folder, so that whatever a kill leaves is removed at
// the next start), moved over the file only once all of it is on disk. So
// the chosen file is the old one or the whole new one, never a part.
struct StagedWrite {
  std::string target;
  std::string staged;
  // -1 once closed, so that abandon() does not close it again.
  int fd = -1;
};

// Writes longer than one message cross in pieces: at most this many are
// open at once (a page reloaded in the middle of one leaves it open); the
// oldest goes when another starts.
constexpr std::size_t kMaxOpenWrites = 4;

class FsComponent final : public Component {
 public:
  explicit FsComponent(raw::FileSystem& files) : files_(files) {}
  std::string name() const override { return "fs"; }

  // Both hooks may run: abandon_all() empties the table, so a second call finds nothing to do.
  void on_exit(AppHandle& app) override { abandon_all(app); }
  void on_closing(AppHandle& app) override { abandon_all(app); }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "open" || command == "write") {
      call.reject_text(kUnsupported);
      return true;
    }
    // These carry a token instead of a path; the path's right was checked when write_file_begin
    // made the token.
    if (command == "write_file_piece" || command == "write_file_end" || command == "write_file_abort") {
      piece_command(command, call);
      return true;
    }
    if (command != "read_text_file" && command != "read_file" && command != "write_text_file" &&
        command != "write_file" && command != "write_file_begin")
      return false;
    auto path = call.arg<std::string>("path");
    if (!path) return call.reject_text(path.error()), true;
    fs::path target(*path);
    // Only the two reads ask for the read right; everything else that gets this far needs the
    // write right.
    const bool writes = command != "read_text_file" && command != "read_file";
    const auto use = writes ? AppHandle::PathUse::write : AppHandle::PathUse::read;
    if (!call.app().is_path_allowed(target, use)) return call.reject_text("不允许访问该路径：" + *path), true;
    target = target.lexically_normal();
    if (command == "read_text_file") {
      auto text = read_all(target);
      if (!text) return call.reject_text(text.error()), true;
      // The text is answered as a JSON string, which must be valid Unicode. read_file takes any
      // bytes, since it answers them as numbers: "Hi" becomes [72,105].
      if (!valid_utf8(*text)) return call.reject_text("无法读取文件：文件不是有效的 UTF-8 文本"), true;
      call.resolve_json(*text);
    } else if (command == "read_file") {
      auto bytes = read_all(target);
      if (!bytes) return call.reject_text(bytes.error()), true;
      Json out = Json::array();
      for (unsigned char c : *bytes) out.push_back(c);
      call.resolve_json(out);
    } else if (command == "write_file_begin") {
      auto write = begin(call.app(), target);
      if (!write) return call.reject_text(write.error()), true;
      std::string token = new_token();
      {
        std::lock_guard lock(mutex_);
        // Makes room before adding: with four writes open, a fifth drops the first in order_, and
        // its staged file with it. extract() takes the entry out of the map but keeps it usable
        // for abandon().
        while (order_.size() >= kMaxOpenWrites) {
          auto oldest = writes_.extract(order_.front());
          order_.erase(order_.begin());
          if (!oldest.empty()) abandon(call.app(), oldest.mapped());
        }
        // writes_ and order_ hold the same tokens and change together under the lock; order_ keeps
        // them oldest first.
        writes_.emplace(token, std::move(*write));
        order_.push_back(token);
      }
      call.resolve_json(token);
    } else if (command == "write_text_file") {
      auto contents = call.arg<std::string>("contents");
      if (!contents) return call.reject_text(contents.error()), true;
      auto written = write_whole(call.app(), target, *contents);
      if (!written) return call.reject_text(written.error()), true;
      call.resolve("null");
    } else {
      auto bytes = bytes_arg(call);
      if (!bytes) return call.reject_text(bytes.error()), true;
      auto written =
          write_whole(call.app(), target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!written) return call.reject_text(written.error()), true;
      call.resolve("null");
    }
    return true;
  }

 private:
  static Result<std::vector<std::uint8_t>> bytes_arg(const Invocation& call) {
    const Json* data = call.args().contains("data") ? &call.args()["data"] : nullptr;
    if (!data) return make_error(argument_error(call.command(), "data", "缺少该参数"));
    auto bytes = decode_bytes(*data);
    if (!bytes) return make_error(argument_error(call.command(), "data", bytes.error()));
    return bytes;
  }

  // 16 random bytes become 32 hex digits, and the buffer's extra byte holds the terminating NUL.
  // The static makes sodium_init() run once, before the first random bytes are drawn.
  static std::string new_token() {
    static const int sodium_ready = sodium_init();
    (void)sodium_ready;
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
  }

  // The data folder is looked up when the staging code asks for it, and a failure there is passed
  // on as its error.
  raw::RawContext context(const AppHandle& app) const {
    return raw::RawContext{files_, [app]() -> Result<std::string> {
                             auto dir = app.data_dir();
                             if (!dir) return make_error(dir.error());
                             return dir->string();
                           }};
  }

  Result<StagedWrite> begin(const AppHandle& app, const fs::path& picked) {
    // A picked link is written through, as an in-place write would: the
    // staged file goes beside the file it names, and replaces that one.
    fs::path target = picked;
    std::error_code ec;
    if (fs::is_symlink(picked, ec)) {
      auto real = fs::canonical(picked, ec);
      // When the link cannot be resolved, for instance because it dangles, the picked path stays
      // the target and the rename replaces the link itself.
      if (!ec) target = real;
    }
    auto ctx = context(app);
    // The name is owned before the file exists, so a kill between the two steps cannot leave an
    // unrecorded file.
    auto staged = raw::own_staged_file(ctx, target.string());
    if (!staged) return make_error("无法写入文件：" + staged.error());
    auto fd = files_.create_file(*staged);
    if (!fd) {
      // No file was created by this call, so only the record of the name is dropped.
      raw::disown_staged_file(ctx, *staged);
      return make_error("无法写入文件：" + fd.error());
    }
    return StagedWrite{target.string(), *staged, *fd};
  }

  // A failure leaves the staged file open and in place; the caller must abandon the write.
  Result<void> write_piece(StagedWrite& write, std::string_view bytes) {
    auto wrote = files_.write(write.fd, bytes);
    if (!wrote) return make_error("无法写入文件：" + wrote.error());
    return {};
  }

  // Flushes the staged file and moves it over the target; on a failure
  // before the move the staged file goes and the target is as it was.
  Result<void> finish(const AppHandle& app, StagedWrite& write) {
    auto ctx = context(app);
    // The sync must come before the rename, or a crash could leave the target's name on content
    // not yet on disk. The close runs even if the sync failed, and its result counts only when the
    // sync succeeded, so the first error is the one reported.
    auto done = files_.sync(write.fd);
    auto closed = files_.close(write.fd);
    write.fd = -1;
    if (done) done = closed;
    if (done) done = files_.rename(write.staged, write.target);
    if (!done) {
      raw::remove_staged_file(ctx, write.staged);
      return make_error("无法写入文件：" + done.error());
    }
    // The rename has used up the staged name, so only its record is left to remove.
    raw::disown_staged_file(ctx, write.staged);
    // Syncing the folder makes the rename itself durable. A bare name like "a.txt" has an empty
    // parent, for which "." stands. An error from here on means the new content is already in
    // place.
    const std::string folder = fs::path(write.target).parent_path().string();
    if (auto synced = files_.sync_dir(folder.empty() ? "." : folder); !synced)
      return make_error("文件已写入，但可能尚未安全存到磁盘：" + synced.error());
    return {};
  }

  void abandon(const AppHandle& app, StagedWrite& write) {
    if (write.fd >= 0) (void)files_.close(write.fd);
    write.fd = -1;
    raw::remove_staged_file(context(app), write.staged);
  }

  void abandon_all(const AppHandle& app) {
    std::map<std::string, StagedWrite> open;
    {
      // The table is emptied under the lock and the files are dealt with after it. A piece that
      // arrives meanwhile finds its token gone and is refused.
      std::lock_guard lock(mutex_);
      open.swap(writes_);
      order_.clear();
    }
    for (auto& [token, write] : open) abandon(app, write);
  }

  Result<void> write_whole(const AppHandle& app, const fs::path& target, std::string_view bytes) {
    auto write = begin(app, target);
    if (!write) return make_error(write.error());
    // Only a failed piece is abandoned here; finish() removes the staged file itself when it fails
    // before the move.
    if (auto wrote = write_piece(*write, bytes); !wrote) {
      abandon(app, *write);
      return wrote;
    }
    return finish(app, *write);
  }

  // A piece, the end or the abandoning of a write begun with
  // write_file_begin, named by the token it answered. A piece that fails
  // ends the write: its staged file goes, and the target is as it was.
  void piece_command(std::string_view command, Invocation& call) {
    auto token = call.arg<std::string>("token");
    if (!token) return call.reject_text(token.error());
    // Decoded before the lock is taken, so that a large piece does not hold up other writes while
    // it is converted.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (command == "write_file_piece") {
      auto decoded = bytes_arg(call);
      if (!decoded) return call.reject_text(decoded.error());
      bytes = std::move(*decoded);
    }
    std::unique_lock lock(mutex_);
    auto it = writes_.find(*token);
    if (it == writes_.end()) {
      // Aborting a write that has already ended or been dropped succeeds, so the page may abort
      // without knowing its state. A piece or an end for such a token is an error.
      if (command == "write_file_abort") return call.resolve("null");
      return call.reject_text("无法写入文件：该写入已结束或不存在");
    }
    if (command == "write_file_piece") {
      // Written with the lock held, so the write cannot be dropped and its descriptor closed
      // halfway through.
      auto wrote = write_piece(it->second, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (wrote) return call.resolve("null");
      StagedWrite failed = std::move(it->second);
      forget(it);
      lock.unlock();
      abandon(call.app(), failed);
      return call.reject_text(wrote.error());
    }
    // Taken out of the table before unlocking, so no other command can reach this write while it
    // is flushed and moved, or removed. A second end with the same token is refused.
    StagedWrite write = std::move(it->second);
    forget(it);
    lock.unlock();
    if (command == "write_file_abort") {
      abandon(call.app(), write);
      return call.resolve("null");
    }
    auto done = finish(call.app(), write);
    if (!done) return call.reject_text(done.error());
    call.resolve("null");
  }

  void forget(std::map<std::string, StagedWrite>::iterator it) {
    // order_ goes first because the token is read through the iterator, which erasing the map
    // entry invalidates.
    std::erase(order_, it->first);
    writes_.erase(it);
  }

  // Held by reference, so the file system must outlive the component.
  raw::FileSystem& files_;
  std::mutex mutex_;
  std::map<std::string, StagedWrite> writes_;
  std::vector<std::string> order_;
};

}  // namespace

Result<std::vector<std::uint8_t>> decode_bytes(const Json& value) {
  std::vector<std::uint8_t> out;
  if (value.is_binary()) {
    const auto& b = value.get_binary();
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }
  if (value.is_array()) {
    out.reserve(value.size());
    for (const auto& v : value) {
      // Floats such as 1.0 are refused along with -1 and 256. An unsigned number too large for
      // int64 turns negative in the conversion and fails the first range test.
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
        return make_error("字节必须是 0 到 255 的整数");
      out.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
    }
    return out;
  }
  if (value.is_object() && value.contains("base64") && value["base64"].is_string()) {
    static const int sodium_ready = sodium_init();
    (void)sodium_ready;
    const std::string& text = value["base64"].get_ref<const std::string&>();
    // Room for the longest result, rounded up: "SGk=" gets 6 bytes and decodes to 2, and the
    // resize below cuts the rest. With no end pointer and no ignored characters given, stray text
    // or whitespace makes the decode fail.
    out.resize(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
      return make_error("不是有效的 Base64 文本");
    out.resize(len);
    return out;
  }
  return make_error("应为字节数组或 {\"base64\": ...}");
}

std::shared_ptr<Component> fs_component(raw::FileSystem& files) { return std::make_shared<FsComponent>(files); }

}  // namespace velmora::host
