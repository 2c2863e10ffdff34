// A small HTTP/1.1 server over the asset provider and its serving rules, bound
// to 127.0.0.1 only: lets headless chromium and curl load the embedded bundle
// exactly as the window is served it (test builds only). GET and HEAD, one
// request per connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "assets/AssetProvider.h"

namespace velmora::desktop {

struct HttpRequestHead {
  std::string method;
  std::string path;  // the target without query and fragment
};

// Parses the request line; nothing for a malformed or non-origin-form target.
std::optional<HttpRequestHead> parse_request_line(std::string_view head);

// The whole response (status line, headers, body unless HEAD).
std::string http_response(const assets::AssetProvider& provider, const assets::ServePolicy& policy,
                          const HttpRequestHead& request);

// Listens on 127.0.0.1:`port` (0: any free port), calls `on_listening` with the
// chosen port, then serves until the process ends.
int run_loopback_server(const assets::AssetProvider& provider, const assets::ServePolicy& policy,
                        std::uint16_t port, const std::function<void(std::uint16_t)>& on_listening);

}  // namespace velmora::desktop
