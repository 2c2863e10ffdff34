// JSON text rewritten in the compact form the host's files hold (the JSON
// library's compact dump() of the value, object members in key order),
// without building the value: the store's values and the journal's lines.
#pragma once

#include "common/JsonText.h"
#include "host/Host.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::host {

// An object's members, each as its compact text.
using MemberTexts = std::map<std::string, std::string, std::less<>>;

// Reads a JSON text as the library's reader does (the same errors, the last
// of duplicate keys kept) and writes it as the library's compact dump() of
// its value, without building the value: each object's members are held as
// their texts until the object ends, then written in key order. `top`
// (when set) gets the members of an outer object as texts instead, and
// `items` (when set) the items of an outer list, each as its own text.
class CompactWriter {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit CompactWriter(MemberTexts* top = nullptr, std::vector<std::string>* items = nullptr)
      : top_(top), items_(items), writer_(nlohmann::detail::output_adapter<char>(scratch_), ' ') {}

  std::string take() { return std::move(result_); }
  bool object_at_top() const { return top_object_; }
  bool array_at_top() const { return top_array_; }

  bool null() { return scalar("null"); }
  bool boolean(bool value) { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) { return dumped(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return dumped(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return dumped(Json(value)); }
  bool string(string_t& value) { return dumped(Json(std::move(value))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    frames_.emplace_back().object = true;
    return true;
  }
  bool key(string_t& key) {
    frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frames_.empty() && top_) {
      *top_ = std::move(frame.members);
      top_object_ = true;
      return true;
    }
    // Each member is held as `"key":value`.
    std::size_t size = 2;
    for (const auto& [name, member] : frame.members) size += member.size() + 1;
    std::string& text = open_value();
    text.reserve(text.size() + size);
    text += '{';
    bool first = true;
    for (auto& [name, member] : frame.members) {
      if (!first) text += ',';
      first = false;
      text += member;
      std::string().swap(member);  // each member's text goes as soon as it is copied
    }
    text += '}';
    return true;
  }
  bool start_array(std::size_t) {
    frames_.emplace_back();
    frames_.back().text.push_back('[');  // not text = "[": GCC 12 at -O3 warns of an overlap there (-Wrestrict)
    return true;
  }
  bool end_array() {
    std::string text = std::move(frames_.back().text);
    frames_.pop_back();
    if (frames_.empty() && items_) {
      top_array_ = true;
      return true;
    }
    text += ']';
    if (frames_.empty()) {
      result_ = std::move(text);
    } else if (frames_.back().object) {
      // A long list is moved into its member rather than copied, its key
      // put before it in its own buffer where there is room.
      std::string& member = open_value();
      if (member.size() + text.size() <= text.capacity()) {
        text.insert(0, member);
        member = std::move(text);
      } else {
        member += text;
      }
    } else {
      open_value() += text;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool object = false;
    std::string text;  // an array's items so far
    MemberTexts members;  // an object's members so far, each as `"key":value`
    std::string key;
  };

  // Where the next value's text goes: the end of the list being read, a
  // new member of the object being read (its key written before it; the
  // last of duplicate keys replaces the one before), or the whole text.
  std::string& open_value() {
    if (frames_.empty()) return result_;
    Frame& parent = frames_.back();
    if (!parent.object && items_ && frames_.size() == 1) return items_->emplace_back();
    if (!parent.object) {
      if (parent.text.size() > 1) parent.text += ',';
      return parent.text;
    }
    std::string& member = parent.members[parent.key];
    member.clear();
    // An outer object's members are kept without their keys.
    if (!(top_ && frames_.size() == 1)) {
      scratch_.clear();
      writer_.dump(Json(parent.key), false, false, 0);
      member += scratch_;
      member += ':';
    }
    return member;
  }
  bool scalar(std::string_view text) {
    open_value() += text;
    return true;
  }
  bool dumped(const Json& v) {
    std::string& out = open_value();
    scratch_.clear();
    writer_.dump(v, false, false, 0);
    out += scratch_;
    return true;
  }

  MemberTexts* top_;
  std::vector<std::string>* items_;
  bool top_object_ = false;
  bool top_array_ = false;
  std::string scratch_;
  nlohmann::detail::serializer<Json> writer_;
  std::vector<Frame> frames_;
  std::string result_;
};

// The compact text of a value given as JSON text that stands `outer_depth`
// levels down in a document read under the file's nesting limit; nothing
// for a text the reader refuses.
inline std::optional<std::string> compact_text(std::string_view text, std::size_t outer_depth = 0) {
  if (json_text_problem(text, kJsonMaxDepth, outer_depth)) return std::nullopt;
  CompactWriter writer;
  try {
    if (!Json::sax_parse(text, &writer)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return writer.take();
}

// The members of an object text, each as its compact text; nothing when
// the text is not a JSON object the reader takes.
inline std::optional<MemberTexts> object_texts(std::string_view text) {
  if (json_text_problem(text)) return std::nullopt;
  MemberTexts members;
  CompactWriter writer(&members);
  try {
    if (!Json::sax_parse(text, &writer) || !writer.object_at_top()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return members;
}

// The items of a list text, each as its compact text; nothing when the text
// is not a JSON list the reader takes. The items stand `outer_depth` + 1
// levels down.
inline std::optional<std::vector<std::string>> array_texts(std::string_view text, std::size_t outer_depth = 0) {
  if (json_text_problem(text, kJsonMaxDepth, outer_depth)) return std::nullopt;
  std::vector<std::string> items;
  CompactWriter writer(nullptr, &items);
  try {
    if (!Json::sax_parse(text, &writer) || !writer.array_at_top()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return items;
}

}  // namespace velmora::host
