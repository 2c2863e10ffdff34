/*
 * Pins the exact wording that errno values and std::error_code objects are turned into: a Chinese
 * cause for common failures, then the system's text and the number. The literals hold Linux errno
 * numbers and glibc's messages, so another platform or C library would fail them.
 */
#include "common/OsError.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

TEST(OsErrorText, CommonCausesLeadInChineseAndKeepTheSystemText) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {ENOSPC, "磁盘空间不足：No space left on device (os error 28)"},
      {EDQUOT, "磁盘配额已用完：Disk quota exceeded (os error 122)"},
      {EACCES, "没有访问权限：Permission denied (os error 13)"},
      {EPERM, "没有访问权限：Operation not permitted (os error 1)"},
      {EROFS, "文件系统为只读：Read-only file system (os error 30)"},
      {ENOENT, "文件或文件夹不存在：No such file or directory (os error 2)"},
      {EIO, "磁盘读写错误：Input/output error (os error 5)"},
      {EISDIR, "是文件夹，不是文件：Is a directory (os error 21)"},
      // Other causes keep the system's text alone.
      {EINVAL, "Invalid argument (os error 22)"},
      {ENOTEMPTY, "Directory not empty (os error 39)"},
      {0, "Success (os error 0)"},
      {123456, "Unknown error 123456 (os error 123456)"},
  };
  for (const auto& c : cases) {
    // Names the errno in a failure, since the loop carries on through the remaining rows.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(velmora::os_error_text(c.code), c.text);
  }
}

// A file to be read that is no regular file says what it is, in Chinese first.
TEST(OsErrorText, AFileThatIsNoRegularFileSaysSo) {
  EXPECT_EQ(velmora::not_regular_file_text(true), "是文件夹，不是文件：Is a directory (os error 21)");
  EXPECT_EQ(velmora::not_regular_file_text(false), "不是普通文件（设备、管道或套接字）：Invalid argument (os error 22)");
  // The optional errno changes only the system part: without it false gives EINVAL (22), here
  // ENXIO (6), behind the same Chinese lead.
  EXPECT_EQ(velmora::not_regular_file_text(false, ENXIO),
            "不是普通文件（设备、管道或套接字）：No such device or address (os error 6)");
}

TEST(OsErrorText, ErrorCodesOfTheSystemReadAsTheirErrno) {
  EXPECT_EQ(velmora::os_error_text(std::error_code(ENOSPC, std::system_category())),
            "磁盘空间不足：No space left on device (os error 28)");
  // make_error_code(std::errc) yields the generic category, not the system one used above, so both
  // must be read as errno.
  EXPECT_EQ(velmora::os_error_text(std::make_error_code(std::errc::read_only_file_system)),
            "文件系统为只读：Read-only file system (os error 30)");
  // Another category's code is not an errno: its own message stands.
  const auto other = std::make_error_code(std::future_errc::broken_promise);
  // Compared with message() because that wording belongs to the standard library.
  EXPECT_EQ(velmora::os_error_text(other), other.message());
}

}  // namespace
