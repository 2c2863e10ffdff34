// The page side of the native bridge, injected at document start into the
// main frame: window.__velmoraHost with invoke, registerCallback and
// unregisterCallback. Calls go to the "velmora" script message handler as
// {cmd, args: JSON text, bytes: [Base64 text...]} where every Uint8Array of
// the arguments stands as {"__velmoraBytes": index}, a long text in pieces
// and a recording of like objects as rows (below); the reply is "1" + the result JSON text or "0" + the error as JSON. Events and channel messages
// arrive through _dispatch(callbackId, jsonText).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include "common/Result.h"
#include "host/components/Components.h"
#include "quickjson/QuickJson.h"

namespace velmora::host::gtk {

extern const char* const kBridgeScript;

// The most bytes one call may send: its text (every piece of it together),
// its byte arrays' Base64 and its rows' parts with the numbers that came
// ahead. Far above the page's longest recording (measured in gtk/README.md).
// Refused as the bytes come, before anything is built from them.
inline constexpr std::uint64_t kMaxMessageBytes = std::uint64_t{128} << 20;
inline constexpr const char* kMessageTooLarge = "桥接消息过大（超过 128 MiB），未执行";
// A message is measured by the UTF-16 code units of the texts it carries
// (its text, its arguments, its pieces, its rows' parts and its byte
// arrays' Base64), read in the engine's own strings, copying none: a text
// has at least as many UTF-8 bytes as units, so a message past the bound in
// units is past it in bytes. One rule, kept in one text: the page's gate
// and the host count with the same function (counting stops once past
// `limit`).
double message_units(JSCValue* message, std::uint64_t limit = kMaxMessageBytes);
bool message_past_limit(JSCValue* message, std::uint64_t limit = kMaxMessageBytes);
// The script put into every frame ahead of the page's own: a message to a
// script message handler past `limit` units is answered in the page with the
// refusal the host would give (code message-too-large), never posted, so
// the web view never copies it over to the host (which would cost the host
// about twice its size before it could refuse it). What it posts is the
// plain copy it measured. The handlers' postMessage is replaced where it is
// defined and cannot be put back.
std::string message_gate_script(std::uint64_t limit = kMaxMessageBytes);
// A function of `context` made once from `source` and kept with the
// context under `name`, or null: evaluating the source for every message
// would cost a small message many times its own handling. Nothing should
// the context refuse it.
JSCValue* context_function(JSCContext* context, const char* name, const char* source);
// A long argument text crosses in pieces posted one after the other
// without waiting for their answers: {cmd, call, index, last, part} with the
// page's own call number, the last one marked. A text over two pieces goes
// in pieces of this many UTF-16 code units, never splitting a surrogate
// pair; the arguments of a recording (an object with a list of thousands of
// items) go as the page writes them, a batch of items at a time. Every piece
// but the last is answered with an empty text; the last one gets the call's
// answer.
inline constexpr std::size_t kTextPieceUnits = std::size_t{1} << 20;
// At most this many pieces (as long as the longest text a page can make).
inline constexpr std::int64_t kMaxTextPieces = 1024;

// The pieces of the long texts on their way, by window and call number.
class TextPieces {
 public:
  enum class Step { More, Whole, Refused, TooLarge };
  // Adds piece `index` of call `call` in `window`. Whole when it was the
  // `last` one: `command` and `text` then hold the call (the text with room
  // for the quick reader's padding) and `layout` the quick reader's layout
  // of it, read piece by piece as they came. Refused for a piece out of
  // order, of another command, or past the most pieces a call may have;
  // TooLarge for a piece that takes the call past kMaxMessageBytes (`limit`
  // in tests). Either way the call's pieces so far are dropped.
  Step add(const std::string& window, std::int64_t call, std::int64_t index, bool last, std::string_view command,
           std::string_view part, std::string& whole_command, std::shared_ptr<std::string>& text,
           quickjson::Layout& layout, std::uint64_t limit = kMaxMessageBytes);
  // A new document in `window`: its unfinished calls are dropped.
  void drop(const std::string& window);
  std::size_t open_calls() const { return calls_.size(); }

 private:
  struct Call {
    std::string command;
    std::int64_t next = 0;
    std::shared_ptr<std::string> text;
    quickjson::Layout layout;
  };
  std::map<std::pair<std::string, std::int64_t>, Call> calls_;
};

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

// A message the bridge refuses before any command runs, and a command's
// refusal of a known kind (error_kind), is answered with
// "2" + {"code": <code>, "error": <text>}: the page's bridge rejects the call
// with {kind: <code>, message: <text>}, and the page decides on the kind
// alone (the text quotes command and key names, cut short).
std::string refusal_reply(std::string_view code, std::string_view text);
// Rows that stand for more than their bytes may (kRowsTooLarge): the page
// sends the same call again as text.
inline constexpr const char* kRowsTooLargeCode = "rows-too-large";
// A message past kMaxMessageBytes, or one that would cost more than
// kMaxCallCost: never sent again.
inline constexpr const char* kMessageTooLargeCode = "message-too-large";

// What a call that reads its arguments as a tree (a `plugin:` command, a
// text the quick reader declines) costs the host, counted before the tree is
// built: the tree as the JSON library builds it (quickjson::counted_tree_bytes
// for a text, the rows' own count for rows) and kTextCopies times the
// value's text. A value set into a store is held as a tree, its text is
// written beside it (the rows' items, and the file's text, which the store
// keeps to compare a save with), and a read of it is written again and
// handed on (kReadCopies: the answer, the reply, the engine's string and
// the copies the message channel makes). Past kMaxCallCost the call is refused
// before anything is built.
inline constexpr std::uint64_t kTextCopies = 2 + kReadCopies;
inline constexpr std::uint64_t kMaxCallCost = std::uint64_t{160} << 20;
inline constexpr const char* kTreeTooLarge = "桥接消息展开后过大（超过 160 MiB），未执行";
// A store set (kStoreSetCommand) keeps no tree of its value: the store
// holds each value as the compact text the file holds (StoreComponent.cpp),
// and a value that comes as JSON text is read into it without a tree. So
// the tree of its arguments (for a value given as text, about that text) is
// held to kMaxCallCost alone, and the call, with the value's text written
// once more, to the bound of any message (C + 3 × B + 96 MiB, C the tree and
// the written text) of kMaxStoreSetPeak; past it the call is refused with
// kStoreSetTooLarge.
inline constexpr std::string_view kStoreSetCommand = "plugin:store|set";
inline constexpr std::uint64_t kMaxStoreSetPeak = std::uint64_t{640} << 20;
inline constexpr const char* kStoreSetTooLarge = "存储的值过大（超过 640 MiB），未执行";
// Why the call `command` with the argument text `text` is refused for what
// it would cost (kTreeTooLarge, kStoreSetTooLarge), or nothing.
const char* call_cost_refusal(std::string_view command, std::string_view text);
// The cost of an argument text read as a tree (its text standing for the
// value's); a text the reader refuses costs only its copies, and is refused
// as malformed.
std::uint64_t text_call_cost(std::string_view text);
// The cost of rows whose items build `tree` bytes and write at most `text`
// bytes, beside the rest of the arguments as `args`.
std::uint64_t rows_call_cost(std::string_view args, std::uint64_t tree, std::uint64_t text);

// The script that hands `json_text` to the page's callback `callback_id`;
// the text travels as a string literal and is parsed in the page, so no
// payload can become code.
std::string dispatch_script(std::uint64_t callback_id, std::string_view json_text);

// Strict standard Base64 (with padding) to bytes; nothing for any other text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Strict standard Base64 of exactly `size` bytes into `out`; false for any
// other text.
bool decode_base64_into(std::string_view text, std::uint8_t* out, std::size_t size);

// A recording's long list of like objects crosses as columns beside the
// argument text, where the list stands as an empty array: the message is
// {cmd, args, bytes: [], rows: {key, count, shape, numbers, others, texts}}
// with `numbers` (doubles) and `others` (32-bit pairs) in Base64 and the
// rest as quickjson::Rows reads them. Nothing when the parts do not fit
// together, or stand for more than a text of the arguments could hold (the
// list a member of the arguments object); `refusal` then says why.
// `numbers_before` are the doubles that came ahead in pieces.
std::optional<quickjson::Rows> decode_rows(double count, std::string_view shape, std::string_view numbers,
                                           std::string_view others, std::string_view texts,
                                           std::vector<double> numbers_before = {},
                                           quickjson::RowsRefusal* refusal = nullptr);

// Why rows that stand for more than they may are refused, as the page's
// bridge knows it: it then sends the same call as text. The refusal comes
// before any command runs.
inline constexpr const char* kRowsTooLarge = "按列传送的数据展开后过大";

// Beyond two pieces a call's numbers go ahead in pieces of this many bytes,
// {cmd, call, index, numbers}, each answered with an empty text; the last
// message, {cmd, call, index, args, bytes, rows}, holds the rest.
inline constexpr std::size_t kRowsPieceBytes = 786432;

// The numbers that came ahead, by window and call number.
class RowsPieces {
 public:
  // Adds piece `index` of call `call`; false (and the call's pieces so far
  // dropped) for a piece out of order, of another command, past the most
  // pieces a call may have, or not Base64 of kRowsPieceBytes bytes.
  // `too_large` tells a piece refused for taking the call's Base64 past
  // `limit` alone.
  bool add(const std::string& window, std::int64_t call, std::int64_t index, std::string_view command,
           std::string_view base64, bool* too_large = nullptr, std::uint64_t limit = kMaxMessageBytes);
  // The numbers of the call whose last message is `index`, taken out; nothing
  // when its pieces did not all come before it in order.
  // `sent` gets the Base64 bytes its pieces took.
  std::optional<std::vector<double>> take(const std::string& window, std::int64_t call, std::int64_t index,
                                          std::string_view command, std::uint64_t* sent = nullptr);
  void drop(const std::string& window);
  std::size_t open_calls() const { return calls_.size(); }

 private:
  struct Call {
    std::string command;
    std::int64_t next = 0;
    std::vector<double> numbers;
    std::uint64_t sent = 0;
  };
  std::map<std::pair<std::string, std::int64_t>, Call> calls_;
};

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
