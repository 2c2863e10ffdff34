// Parsing of http and https addresses by the rules of the WHATWG URL
// Standard, as far as the update endpoint needs them: the authority with user
// information, host names through IDNA (libidn2), IPv4 and IPv6 literals,
// ports, and the path, query and fragment with their percent-encoding. Other
// schemes are not parsed here.
#pragma once

#include "common/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::update {

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::string host;      // serialised: domain, dotted IPv4, or "[...]" IPv6
  std::optional<uint16_t> port;  // absent for the scheme's default port
  std::string path;      // always begins with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  /// The serialised URL.
  std::string href() const;
  /// The serialised URL without user name and password, for messages.
  std::string redacted() const;
};

/// Parses an absolute http or https URL. Faults are the texts "empty host",
/// "invalid international domain name", "invalid port number", "invalid IPv4
/// address", "invalid IPv6 address", "invalid domain character", and
/// "relative URL without a base" / "unsupported scheme" for other input.
Result<Url> parse_url(std::string_view input);

}  // namespace velmora::update
