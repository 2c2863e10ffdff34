// plugin:fs|*: reading the files the user picked in a file dialog during this
// run, and writing those picked in a save dialog; no others.
#include "host/Core.h"
#include "host/components/Components.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::host {
namespace fs = std::filesystem;

int write_all_synced(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

namespace {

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
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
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

Result<void> write_all(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error("无法写入文件：" + os_error_text(errno));
  if (int err = write_all_synced(fd, bytes)) {
    ::close(fd);
    return make_error("无法写入文件：" + os_error_text(err));
  }
  if (::close(fd) != 0) return make_error("无法写入文件：" + os_error_text(errno));
  return {};
}

class FsComponent final : public Component {
 public:
  std::string name() const override { return "fs"; }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "open" || command == "write") {
      call.reject_text(kUnsupported);
      return true;
    }
    if (command != "read_text_file" && command != "read_file" && command != "write_text_file" &&
        command != "write_file")
      return false;
    auto path = call.arg<std::string>("path");
    if (!path) return call.reject_text(path.error()), true;
    fs::path target(*path);
    const bool writes = command == "write_text_file" || command == "write_file";
    const auto use = writes ? AppHandle::PathUse::write : AppHandle::PathUse::read;
    if (!call.app().is_path_allowed(target, use)) return call.reject_text("不允许访问该路径：" + *path), true;
    target = target.lexically_normal();
    if (command == "read_text_file") {
      auto text = read_all(target);
      if (!text) return call.reject_text(text.error()), true;
      if (!valid_utf8(*text)) return call.reject_text("无法读取文件：文件不是有效的 UTF-8 文本"), true;
      call.resolve_json(*text);
    } else if (command == "read_file") {
      auto bytes = read_all(target);
      if (!bytes) return call.reject_text(bytes.error()), true;
      Json out = Json::array();
      for (unsigned char c : *bytes) out.push_back(c);
      call.resolve_json(out);
    } else if (command == "write_text_file") {
      auto contents = call.arg<std::string>("contents");
      if (!contents) return call.reject_text(contents.error()), true;
      auto written = write_all(target, *contents);
      if (!written) return call.reject_text(written.error()), true;
      call.resolve("null");
    } else {
      const Json* data = call.args().contains("data") ? &call.args()["data"] : nullptr;
      if (!data) return call.reject_text(argument_error(call.command(), "data", "缺少该参数")), true;
      auto bytes = decode_bytes(*data);
      if (!bytes) return call.reject_text(argument_error(call.command(), "data", bytes.error())), true;
      auto written =
          write_all(target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!written) return call.reject_text(written.error()), true;
      call.resolve("null");
    }
    return true;
  }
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

std::shared_ptr<Component> fs_component() { return std::make_shared<FsComponent>(); }

}  // namespace velmora::host
