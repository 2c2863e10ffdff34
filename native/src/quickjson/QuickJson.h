// A quick reader for large JSON argument texts.
//
// The JSON library (nlohmann) builds a tree of maps and strings for every
// value it reads, which for a long recording (tens of megabytes of samples)
// costs most of a save. This reader parses with simdjson instead and writes
// members back out as the exact bytes the library's compact `dump()` would
// give for them (object keys in ascending byte order, the last of duplicate
// keys kept, the library's float format and string escapes), so stored files
// stay byte for byte what they were.
//
// It answers only where it can answer exactly as the library would: a text
// it declines (numbers out of range, very deep nesting, anything malformed)
// gives nothing, and the caller then takes the library's own path, with the
// library's own errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::quickjson {

/// Nesting the quick reader takes; deeper texts go to the library's path,
/// which has its own, higher limit.
inline constexpr std::size_t kQuickMaxDepth = 256;

/// Bytes that must be readable after the end of the text handed to `parse`
/// (they are not part of the text and their value does not matter).
std::size_t padding();

/// The layout of a JSON object text read as its bytes arrive: where each
/// top-level member's key and value lie and, for an array value, where its
/// items lie. It checks the text between those (brackets, colons, commas,
/// white space) and leaves the keys, values and items themselves to the
/// quick reader, which reads each on its own. An array's items are copied
/// in runs of a few hundred kilobytes as they pass, and each run is read and
/// encoded by worker threads (up to six, leaving two cores to the rest,
/// started by the first such run of a long array) while the next bytes
/// arrive; `QuickObject::parse` waits for them. Dropping a layout ends its
/// threads.
class Layout {
 public:
  Layout();
  Layout(Layout&&) noexcept;
  Layout& operator=(Layout&&) noexcept;
  ~Layout();

  /// The next bytes of the text, right after the ones fed before.
  void feed(std::string_view bytes);
  /// How many bytes were fed.
  std::size_t size() const;

 private:
  friend class QuickObject;
  struct State;
  std::unique_ptr<State> state_;
};

/// A long array of like objects handed over as columns rather than as text
/// (a recording from the page: thousands of samples of one shape). `shape`
/// is the JSON text of the items' members in the page's order, each
/// [key, null] for a leaf or [key, [members...]] for an object, leaves
/// numbered depth first; `numbers` holds `count` rows of one double per
/// leaf (in this machine's byte order); `others` are pairs of (row * leaves
/// + leaf, code) in ascending order for the leaves that are not numbers:
/// code -1 leaves the member out (as JSON.stringify does for undefined),
/// code k >= 0 stands for the JSON text `texts[k]` (`texts` is the JSON
/// text of an array of such texts). A number leaf is the value JSON.stringify
/// writes for that double (null when not finite); `write` gives the
/// library's compact text of the array those texts would make.
///
/// The parts are outside input: what they stand for is held to what a text
/// of the array could hold. It stands inside `outer_depth` levels of a text
/// that may nest `max_depth` levels (at least kQuickMaxDepth more than
/// `outer_depth`), each text counted at its place in a row. And what it
/// builds is held to the bytes of the parts (few bytes of codes could
/// otherwise stand for gigabytes), each text counted as often as cells name
/// it and each left-out member not at all:
///  - its text (what a raw save streams) is at most kRowsMaxGrowth times the
///    bytes of the parts plus kRowsGrowthAllowance, a number counted at its
///    widest;
///  - its tree (what a command that reads its arguments as a tree builds) is
///    at most kRowsTreeGrowth times those bytes plus kRowsTreeAllowance, in
///    the bytes `tree_bytes` counts: every value, member and container, and
///    the bytes of every key and text each time it is copied into the tree.
///    A plain JSON text builds at most about as much a byte (an array of
///    empty objects, the dearest text, takes 32 bytes a byte).
/// Rows need at least one leaf, so that the numbers carry the count.
inline constexpr std::size_t kRowsMaxGrowth = 32;
inline constexpr std::size_t kRowsGrowthAllowance = std::size_t{16} << 20;
inline constexpr std::size_t kRowsTreeGrowth = 32;
inline constexpr std::size_t kRowsTreeAllowance = std::size_t{16} << 20;

/// The bytes the library's tree of the JSON value of `text` takes on the
/// heap (beside the 16 bytes of its own place), as the rows are counted:
/// 64 for an object's map and 96 for each of its members, 32 for an array's
/// vector, 16 more once it has items and 32 for each of them (room to grow
/// included), 48 for a text, and the heap block of every key and text too
/// long to be held in place (16 bytes or more). That is what the library
/// takes with this system's allocator, or a little more: for tests and the
/// fuzz target. Nothing for a text the library does not read.
std::optional<std::uint64_t> tree_bytes(std::string_view text);

/// The same count read as the text passes, without building the tree: what
/// a value will cost before it is built. A key given twice in one object is
/// counted each time (the library keeps the last), so this is never less
/// than `tree_bytes`. Nothing for a text the library does not read.
/// `longest` gets the bytes of its longest text or key, which the reader
/// holds once more while it reads it.
std::optional<std::uint64_t> counted_tree_bytes(std::string_view text, std::uint64_t* longest = nullptr);

/// The count of `tree_bytes` for a tree already built.
std::uint64_t value_tree_bytes(const nlohmann::json& value);
/// What an object's map takes with no member, and what one member of `key`
/// adds beside its value's tree: an object's count is the one plus the
/// other for each member.
std::uint64_t object_tree_bytes();
std::uint64_t member_tree_bytes(std::string_view key);
/// The most `counted_tree_bytes` counts for one byte of text: arrays nested
/// in arrays, each pair of brackets an array, its items' block and an item.
inline constexpr std::uint64_t kMostTreeBytesPerTextByte = 40;

/// Why Rows::read refused its parts.
struct RowsRefusal {
  enum class Kind {
    Malformed,    // the parts do not fit together
    TextRefused,  // a text the JSON reader is not handed: nested deeper, at
                  // its place, than the array may, or holding a NUL
    TooLarge,     // the array's text, or its tree, would outgrow the
                  // parts by far
  };
  Kind kind = Kind::Malformed;
  /// TextRefused: the reader's reason ("parse error at line L, column C:
  /// ... nesting deeper than N levels"), line and column in that text.
  std::string reason;
};

class Rows {
 public:
  /// Nothing when the parts do not fit together (a malformed shape or
  /// text, no leaf, a size or an index that does not match) or stand for
  /// more than they may (above); `refusal` then says why.
  static std::optional<Rows> read(std::string_view shape, std::size_t count, std::vector<double> numbers,
                                  std::vector<std::int32_t> others, std::string_view texts, std::size_t max_depth,
                                  std::size_t outer_depth, RowsRefusal* refusal = nullptr);
  std::size_t size() const;
  /// The bytes the array's JSON tree takes, counted as `tree_bytes` counts
  /// them (and equal to its count of the text `write` gives).
  std::uint64_t tree_bytes() const;
  /// The most bytes the array's text (what `write` gives) may take, every
  /// number counted at its widest.
  std::uint64_t text_bytes() const;
  /// The array's text handed to `sink` in consecutive pieces, written on
  /// worker threads a run of rows at a time; false when `sink` answered
  /// false (no piece follows).
  bool write(const std::function<bool(std::string_view)>& sink) const;

 private:
  struct Impl;
  explicit Rows(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

/// A JSON object text read by its layout: each key and each member's value
/// is read on its own, and an array member's items a run at a time (on
/// worker threads for a long array, as the layout is read), so that a long
/// recording is never read as one document; an array member's text is
/// written as its runs are read, and kept.
class QuickObject {
 public:
  /// Parses `text`, which must stay alive and unchanged while the object is
  /// used and must have `padding()` readable bytes after its end (for a
  /// std::string: reserve size + padding() before reading). Nothing when the
  /// text is not a JSON object the quick reader takes.
  static std::optional<QuickObject> parse(std::string_view text);
  /// The same with the layout already read from exactly the bytes of `text`
  /// (as they arrived); nothing when it was read from another length.
  static std::optional<QuickObject> parse(std::string_view text, Layout layout);

  /// The object of `text` (read as `parse(text)` does) with its member
  /// `key`, which must be an array there, standing for `rows` instead.
  static std::optional<QuickObject> parse(std::string_view text, std::string_view key, Rows rows);

  QuickObject(QuickObject&&) noexcept;
  QuickObject& operator=(QuickObject&&) noexcept;
  ~QuickObject();

  /// The member `key` when it is a string (the last one of duplicate keys,
  /// as the library keeps); nothing when it is missing or not a string.
  std::optional<std::string> string_member(std::string_view key) const;

  /// True when the member `key` (the last one of duplicate keys) is an array.
  bool is_array_member(std::string_view key) const;

  /// The key of the member given as rows; nothing for an object read from
  /// its whole text.
  std::optional<std::string> rows_member() const;

  /// The library's compact text of member `key`; nothing when it is missing.
  std::optional<std::string> dump_member(std::string_view key) const;

  /// The library's compact text of the array member `key`, handed to `sink`
  /// in consecutive pieces (joined, they are dump_member's text). False when
  /// the member is missing or not an array, or when `sink` answered false;
  /// no piece follows a false answer.
  bool dump_array_member(std::string_view key, const std::function<bool(std::string_view)>& sink) const;

 private:
  struct Impl;
  explicit QuickObject(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The library's compact text of a whole JSON text; nothing when the quick
/// reader declines it. For tests and benchmarks.
std::optional<std::string> dump_text(std::string_view text);

}  // namespace velmora::quickjson
