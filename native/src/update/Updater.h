// Our updater component: asks the endpoint for a release description,
// compares versions, downloads the package with progress while checking its
// minisign signature, and installs it over the running executable.
//
// Release description (the endpoint's answer):
//   204 No Content                   no update
//   200 with a JSON object           {"version": "0.3.212",          semantic version, required
//                                     "notes": "...",                 optional
//                                     "pub_date": "2026-12-01T...Z",  optional, RFC 3339
//                                     "url": "https://.../velmora",   the package, https only
//                                     "signature": "..."}             the package's minisign signature
//                                                                     file (its text, or the text in Base64)
//   A version that is not newer than the running one also means no update.
//
// The package for this platform is the application's executable itself (an
// x86-64 ELF file). Installing writes it beside the running executable and
// renames it over it.
#pragma once

#include "common/Result.h"
#include "update/Http.h"
#include "update/Minisign.h"
#include "update/Url.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::update {

struct UpdaterSettings {
  std::string pubkey;           // the configured public key (Base64 of the key file)
  std::string current_version;  // the running version
  std::string target = "linux";
  std::string arch = "x86_64";
  HttpOptions http;
  /// Body limits of the package download; its connect-and-headers limit is
  /// the check's time limit.
  DownloadLimits download;
};

/// One release found by a check, with everything the install needs.
struct UpdateHandle {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  MinisignSignature signature;
  long timeout_ms = 5000;
};

/// Reads a release description; nothing when it says there is no update.
Result<std::optional<UpdateHandle>> read_release_description(const HttpResponse& response,
                                                             const std::string& current_version);

/// Replaces the "{{target}}", "{{arch}}" and "{{current_version}}" tokens
/// (raw or percent-encoded) in an endpoint.
std::string fill_endpoint(std::string href, const UpdaterSettings& settings);

/// Removes the staged packages (".velmora-update-XXXXXX") that installs cut
/// short left beside `executable`, and only those no install holds.
void remove_install_leftovers(const std::string& executable);

/// Whether `bytes` begin like an x86-64 ELF executable.
bool is_x86_64_executable(std::string_view head);

class Updater {
 public:
  Result<std::optional<UpdateHandle>> check() const;

  /// Downloads `handle`'s package, checks it and installs it over
  /// `executable`. `on_piece` gets each piece's length and the announced
  /// size; `on_finished` runs once the whole package is there, before the
  /// signature is checked.
  Result<void> download_and_install(const UpdateHandle& handle,
                                    const std::function<void(uint64_t, std::optional<uint64_t>)>& on_piece,
                                    const std::function<void()>& on_finished, const std::string& executable) const;

 private:
  friend class UpdaterBuilder;
  UpdaterSettings settings_;
  MinisignKey key_;
  std::vector<std::string> endpoints_;
  long timeout_ms_ = 5000;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterSettings settings) : settings_(std::move(settings)) {}
  /// Only https endpoints are accepted.
  Result<void> endpoints(const std::vector<Url>& urls);
  void timeout(long ms) { timeout_ms_ = ms; }
  Result<Updater> build() const;

 private:
  UpdaterSettings settings_;
  std::vector<std::string> endpoints_;
  long timeout_ms_ = 5000;
};

}  // namespace velmora::update
