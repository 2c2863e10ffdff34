/*
 * Turns the text of an http or https address into a Url with normalised parts, and writes such a
 * Url back as text. parse_url cuts the input from left to right and returns at the first fault. A
 * host in brackets is read as IPv6; other hosts are percent-decoded, mapped to ASCII, checked for
 * forbidden characters and then tried as IPv4, in that order, because each step reads the result
 * of the one before. Escaping is done while parsing, so href and redacted just join the stored
 * parts.
 */
#include "update/Url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace velmora::update {

namespace {

constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadIdna = "invalid international domain name";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainChar = "invalid domain character";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent-encode sets, as predicates on one byte (bytes >= 0x7F always encode).
enum class EncodeSet { fragment, query_special, path, userinfo };

// The range test comes first as it holds for all four sets; from 0x7F up it covers each byte of a
// multi-byte UTF-8 character. No set holds '%', so text already escaped passes through and "%20"
// does not become "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c >= 0x7F) return true;
  switch (set) {
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query_special: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  static const char* hex = "0123456789ABCDEF";
  for (char ch : in) {
    // Where char is signed, a byte such as 0xC3 is negative, and without the cast the shift would
    // index outside the digit table.
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// Decodes once and does not read its own output again: "%2541" becomes "%41". A '%' without two
// hex digits after it is copied as it stands, so no input fails here.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  // The pieces are filled from the left, and those after a "::" are moved to the right at the end;
  // the zeros set here then form the gap. piece is the next index to write, and compress is the
  // value of piece just after the "::", or -1 before one is seen.
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  auto at_end = [&](std::size_t i) { return i >= in.size(); };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return make_error(kBadIpv6);
    p += 2;
    ++piece;
    compress = piece;
  }
  while (!at_end(p)) {
    if (piece == 8) return make_error(kBadIpv6);
    // After a piece, this is the second colon of a "::", since the first is consumed below. Only
    // one "::" is allowed, as the lengths of two gaps would be ambiguous.
    if (c(p) == ':') {
      if (compress != -1) return make_error(kBadIpv6);
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    while (length < 4 && !at_end(p) && is_ascii_hex(c(p))) {
      value = value * 0x10 + static_cast<uint32_t>(hex_value(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.' && !at_end(p)) {
      if (length == 0) return make_error(kBadIpv6);
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return make_error(kBadIpv6);
      int numbers_seen = 0;
      while (!at_end(p)) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return make_error(kBadIpv6);
        }
        if (at_end(p) || !is_ascii_digit(c(p))) return make_error(kBadIpv6);
        while (!at_end(p) && is_ascii_digit(c(p))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return make_error(kBadIpv6);
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return make_error(kBadIpv6);
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return make_error(kBadIpv6);
      break;
    } else if (c(p) == ':' && !at_end(p)) {
      ++p;
      if (at_end(p)) return make_error(kBadIpv6);
    } else if (!at_end(p)) {
      return make_error(kBadIpv6);
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Moves the pieces after the "::" to the end, last one first. For "::1", compress is 1 and piece
  // is 2, so a single swap exchanges address[7] and address[1]. Without a "::", exactly eight
  // pieces must have been read.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return make_error(kBadIpv6);
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs, and the starting length of 1 leaves a
    // lone zero piece written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    // The piece before the run has already written one colon, so only a run at index 0 needs both.
    // A 1 followed by seven zeros gives "1:" and then ":", so "[1::]".
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- IPv4 -----------------------------------------------------------------

// One part of an IPv4 address: decimal, hex with 0x, or octal with a leading 0.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // The prefix sets the radix and is dropped: "0x10" is 16 and "010" is 8. A lone "0" stays
  // decimal, and a bare "0x" counts as zero.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  uint64_t value = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && is_ascii_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // The cap of 2^40 - 1 lies above the largest limit in parse_ipv4, 2^32, so a capped number is
    // still refused there. Sixteen times the cap plus 15 fits in 64 bits, so a long number cannot
    // wrap round to a small one.
    if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // saturate: already too large
  }
  return value;
}

// Gives at least one part, even for empty input, so callers may use back(). The parts are views
// into the input and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = in.find('.', start);
    parts.push_back(in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Looks at the last label alone, ignoring one trailing dot. A label of digits counts even if it is
// no valid number: "1.08" gives true, and parse_ipv4 then refuses it because 8 is not an octal
// digit, so it does not pass as a domain.
bool ends_in_a_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error(kBadIpv4);
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return make_error(kBadIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return make_error(kBadIpv4);
  uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return make_error(kBadIpv4);
  uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(ipv4 >> 24 & 255), unsigned(ipv4 >> 16 & 255),
                unsigned(ipv4 >> 8 & 255), unsigned(ipv4 & 255));
  return std::string(buf);
}

// --- domains ----------------------------------------------------------------

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    // '%' is listed because the host has been decoded once already: "%2541" is now "%41" and is
    // refused, not decoded again.
    case ' ': case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return false;
  }
}

// UTS #46 ToASCII with the URL Standard's flags (non-transitional, no hyphen
// or STD3 checks). Pure ASCII names without punycode labels map to their
// lower case, which is all the mapping does for them.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lower;
  if (ascii) {
    for (char c : domain) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // Tests the start of the name and the place after each dot, on the lower-cased copy so that
    // "XN--" is found too. Such names go on to libidn2.
    bool punycode = lower.rfind("xn--", 0) == 0 || lower.find(".xn--") != std::string::npos;
    if (!punycode) return lower;
  }
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(ascii ? lower.c_str() : domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || out == nullptr) {
    if (out) idn2_free(out);
    return make_error(kBadIdna);
  }
  std::string result(out);
  idn2_free(out);
  if (result.empty()) return make_error(kBadIdna);
  return result;
}

Result<std::string> parse_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    // This also refuses a lone "[", so size() - 2 cannot wrap. "[]" passes as empty text, which
    // parse_ipv6 refuses.
    if (in.back() != ']') return make_error(kBadIpv6);
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return make_error(address.error());
    return serialize_ipv6(*address);
  }
  std::string domain = percent_decode(in);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return make_error(kBadDomainChar);
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, so "/a/%2E./b" resolves to "/b" just as "/a/../b" does.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string lower;
  for (char c : s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

Result<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go
  // from anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0) return make_error("relative URL without a base");
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = input[i];
    // A scheme starts with a letter, hence i > 0 for the rest. "host:80" passes this loop with
    // "host" as its scheme and fails as unsupported below.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return make_error("relative URL without a base");
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (scheme != "http" && scheme != "https") return make_error("unsupported scheme");
  url.scheme = scheme;
  const uint16_t default_port = scheme == "https" ? 443 : 80;

  std::size_t p = colon + 1;
  // Special schemes ignore any number of slashes and backslashes here.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;

  // The authority runs to the first "/", "\", "?" or "#".
  std::size_t end = p;
  while (end < input.size() && input[end] != '/' && input[end] != '\\' && input[end] != '?' && input[end] != '#') ++end;
  std::string_view authority(input.data() + p, end - p);
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string userinfo;
    // Every "@" but the last belongs to the user information.
    for (char c : authority.substr(0, at)) {
      if (c == '@')
        userinfo += "%40";
      else
        userinfo += c;
    }
    // The first ':' ends the user name; later ones belong to the password and are stored as "%3A".
    // With none, the whole text is the user name.
    auto sep = userinfo.find(':');
    append_encoded(url.username, std::string_view(userinfo).substr(0, sep), EncodeSet::userinfo);
    if (sep != std::string::npos) append_encoded(url.password, std::string_view(userinfo).substr(sep + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
  }
  // Host and port: the first ":" outside brackets starts the port.
  std::size_t port_at = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_at = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_at);
  if (host_text.empty()) return make_error(kEmptyHost);
  auto host = parse_host(host_text);
  if (!host) return make_error(host.error());
  url.host = *host;
  if (port_at != std::string_view::npos) {
    auto digits = authority.substr(port_at + 1);
    if (!digits.empty()) {
      uint32_t port = 0;
      for (char c : digits) {
        if (!is_ascii_digit(c)) return make_error(kBadPort);
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit keeps the next step in range, since 65535 * 10 + 9 fits in 32
        // bits.
        if (port > 65535) return make_error(kBadPort);
      }
      if (port != default_port) url.port = static_cast<uint16_t>(port);
    }
  }

  // Path: segments split on "/" or "\", dot segments resolved.
  p = end;
  std::size_t path_end = p;
  while (path_end < input.size() && input[path_end] != '?' && input[path_end] != '#') ++path_end;
  std::vector<std::string> segments;
  {
    std::string_view path(input.data() + p, path_end - p);
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.remove_prefix(1);
    std::size_t s = 0;
    for (;;) {
      std::size_t e = s;
      while (e < path.size() && path[e] != '/' && path[e] != '\\') ++e;
      std::string_view seg = path.substr(s, e - s);
      bool last = e >= path.size();
      // At the root, ".." removes nothing. A dot segment in last place leaves an empty segment for
      // the final slash, so "/a/b/.." becomes "/a/".
      if (is_double_dot(seg)) {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (is_single_dot(seg)) {
        if (last) segments.emplace_back();
      } else {
        std::string encoded;
        append_encoded(encoded, seg, EncodeSet::path);
        segments.push_back(std::move(encoded));
      }
      if (last) break;
      s = e + 1;
    }
  }
  for (const auto& seg : segments) {
    url.path += '/';
    url.path += seg;
  }
  if (url.path.empty()) url.path.assign(1, '/');

  // A bare "?" gives a query that is present but empty, and redacted writes the "?" again.
  // path_end then moves on to the '#' or the end for the fragment.
  if (path_end < input.size() && input[path_end] == '?') {
    std::size_t q_end = input.find('#', path_end);
    std::string query;
    append_encoded(query, std::string_view(input).substr(path_end + 1, q_end == std::string::npos ? std::string::npos : q_end - path_end - 1),
                   EncodeSet::query_special);
    url.query = std::move(query);
    path_end = q_end == std::string::npos ? input.size() : q_end;
  }
  if (path_end < input.size() && input[path_end] == '#') {
    std::string fragment;
    append_encoded(fragment, std::string_view(input).substr(path_end + 1), EncodeSet::fragment);
    url.fragment = std::move(fragment);
  }
  return url;
}

// Takes all after the scheme from redacted, cutting its first scheme.size() + 3 characters, 7 for
// "http". redacted must therefore keep starting with the scheme and "://".
std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += redacted().substr(scheme.size() + 3);
  return out;
}

std::string Url::redacted() const {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on the temporaries of
  // chained operator+.
  std::string out = scheme;
  out += "://";
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

}  // namespace velmora::update
