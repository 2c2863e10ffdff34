// The updater's HTTPS client over libcurl: HTTPS only, the server verified
// against the system's certificate store (a test build may name one extra
// authority file), redirects followed only to HTTPS. Blocking calls, each
// with its time limits.
#pragma once

#include "common/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::update {

/// The longest address the client can ask for: libcurl refuses a longer text
/// option, and the request would then fail without naming the address.
inline constexpr std::size_t kMaxUrlBytes = 8000000;

struct HttpOptions {
  std::string user_agent = "velmora-updater";
  /// Certificate authorities to trust instead of the system store; empty
  /// means the system store. Only test builds set it.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

/// GET `url` with one limit over the whole request; the body is capped at
/// `max_body` bytes.
Result<HttpResponse> http_get(const std::string& url, long timeout_ms, const HttpOptions& options,
                              std::size_t max_body = 1 << 20);

struct DownloadLimits {
  long connect_and_headers_ms = 5000;  // connecting and the response headers
  long low_speed_bytes = 1024;         // the body fails when slower than this ...
  long low_speed_seconds = 30;         // ... for this long
  long overall_ms = 60L * 60 * 1000;   // generous cap on the whole download
};

/// GET `url` and hand each piece of a successful response's body to
/// `on_piece` with the announced size (Content-Length) when there is one.
/// A status other than success fails with "Download request failed with
/// status: N". `on_piece` may stop the download by answering an error.
Result<void> http_download(const std::string& url, const DownloadLimits& limits, const HttpOptions& options,
                           const std::function<Result<void>(std::string_view piece, std::optional<uint64_t> size)>& on_piece);

}  // namespace velmora::update
