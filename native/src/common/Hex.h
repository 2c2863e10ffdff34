// One hexadecimal digit's value, for the parsers of text that comes from
// outside (percent escapes in request paths, device addresses and UUIDs).
#pragma once

namespace velmora {

/// The digit's value (either case), or -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velmora
