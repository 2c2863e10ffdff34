// The system's text for a failed system call, as every user-facing error
// carries it: "<system message> (os error N)", led by the cause in Chinese
// for the causes a user can act on (a full disk, a missing right, a
// read-only file system, a missing file, a failing disk, a folder or a
// device where a file was meant), so that no message ends in English alone.
// The one place that words these texts.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include <cerrno>

namespace velmora {

/// The cause of `code` in Chinese, or empty when it has none of its own.
inline std::string_view os_error_cause(int code) {
  switch (code) {
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "磁盘配额已用完";
    case EACCES:
    case EPERM: return "没有访问权限";
    case EROFS: return "文件系统为只读";
    case ENOENT: return "文件或文件夹不存在";
    case EIO: return "磁盘读写错误";
    case EISDIR: return "是文件夹，不是文件";
    default: return {};
  }
}

/// The system's own text: "No space left on device (os error 28)".
inline std::string os_system_text(int code) {
  char buf[256];
  // GNU strerror_r: returns its own text or one written into `buf`.
  const char* message = strerror_r(code, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

/// "磁盘空间不足：No space left on device (os error 28)";
/// "Directory not empty (os error 39)" for a code without a cause of its own.
inline std::string os_error_text(int code) {
  const std::string_view cause = os_error_cause(code);
  if (cause.empty()) return os_system_text(code);
  return std::string(cause) + "：" + os_system_text(code);
}

/// A file opened to be read that is not a regular file: a folder says so
/// (EISDIR), anything else (a device, a FIFO, a socket) is named as not a
/// regular file, whatever `code` the system gave for it.
inline std::string not_regular_file_text(bool directory, int code = EINVAL) {
  if (directory) return os_error_text(EISDIR);
  return "不是普通文件（设备、管道或套接字）：" + os_system_text(code);
}

/// The same text for an error code of the system's (or the generic) category;
/// any other category's own message.
inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace velmora
