// A temporary folder for one test, removed with everything in it at the end;
// `data()` is the application's data folder inside it once XDG_DATA_HOME is
// its "data" subfolder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::testing {

class TempDir {
 public:
  // A fresh folder <prefix>-XXXXXX in the temporary folder (TMPDIR, else
  // /tmp).
  explicit TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path data() const { return dir_ / "data" / "com.korvane.velmora"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace velmora::testing
