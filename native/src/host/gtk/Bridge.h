// The page side of the native bridge, injected at document start into the
// main frame: window.__velmoraHost with invoke, registerCallback and
// unregisterCallback. Calls go to the "velmora" script message handler as
// {cmd, args: JSON text, bytes: [Base64 text...]} where every Uint8Array of
// the arguments stands as {"__velmoraBytes": index}; the reply is "1" + the
// result JSON text or "0" + the error as JSON. Events and channel messages
// arrive through _dispatch(callbackId, jsonText).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/Result.h"

namespace velmora::host::gtk {

extern const char* const kBridgeScript;

// The marker a Uint8Array argument is replaced with.
inline constexpr const char* kBytesMarker = "__velmoraBytes";

// A call without byte arrays crosses as one text: the command's name, a line
// break, the argument text (a name with a line break goes as an object, like
// a call with byte arrays: {cmd, args, bytes}). Nothing when the text holds
// no line break.
struct TextCall {
  std::string_view command;
  std::string_view args;
};
std::optional<TextCall> split_text_call(std::string_view message);

// The arguments of a call from their text: a JSON object, or the error the
// call is refused with, which says why (for malformed text the reader's
// reason with line and column) and quotes at most the start of the command.
velmora::Result<nlohmann::json> parse_call_args(std::string_view command, std::string_view text);

// The reply text of one answer.
std::string reply_text(bool ok, std::string_view json_or_error);

// The script that hands `json_text` to the page's callback `callback_id`;
// the text travels as a string literal and is parsed in the page, so no
// payload can become code.
std::string dispatch_script(std::uint64_t callback_id, std::string_view json_text);

// Strict standard Base64 (with padding) to bytes; nothing for any other text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Puts the byte arrays back where their markers stand; false when a marker
// names no array.
bool restore_bytes(nlohmann::json& value, const std::vector<nlohmann::json::binary_t>& bytes);

// A single byte range of a "Range: bytes=..." header over a body of `size`
// bytes (media elements load this way): first and last byte, inclusive.
struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
enum class RangeKind { Whole, Partial, Unsatisfiable };
// Whole for no header or one this host does not serve in part (several
// ranges, other units, malformed); Partial with the range; Unsatisfiable
// when it starts past the end.
std::pair<RangeKind, ByteRange> parse_byte_range(std::string_view header, std::size_t size);

}  // namespace velmora::host::gtk
