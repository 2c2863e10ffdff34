// The restore's staging handler: the JSON reader's events of a backup file
// turned into the document's members, the raw maps' outline and the staged
// trees, where every raw session is written in the raw files' own form.
#pragma once

#include "raw/PieceFile.h"
#include "raw/RawBackup.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::raw {

// Builds one value from the parser's events. With `js_numbers` every number
// becomes what the page's round trip makes of it: the page reads it as a
// double and writes that back in its shortest form, which the host reads.
template <typename J>
struct ValueBuilder {
  bool js_numbers = false;
  J root;
  std::vector<J*> stack;
  std::string key;
  bool complete = false;

  void put(J value) {
    if (stack.empty()) {
      root = std::move(value);
      complete = !root.is_structured();
      if (!complete) stack.push_back(&root);
      return;
    }
    J& parent = *stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      if (parent.back().is_structured()) stack.push_back(&parent.back());
    } else {
      J& slot = parent[key];
      slot = std::move(value);
      if (slot.is_structured()) stack.push_back(&slot);
    }
  }
  void end() {
    stack.pop_back();
    if (stack.empty()) complete = true;
  }
  void number(double d) {
    if (!js_numbers) return put(J(d));
    if (!std::isfinite(d)) return put(J(nullptr));
    std::string text = js_number(d);
    if (text.find_first_of(".e") == std::string::npos) {
      if (text.front() == '-') {
        std::int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) return put(J(v));
      } else {
        std::uint64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) return put(J(v));
      }
    }
    put(J(d));
  }
};

class BackupSax {
 public:
  BackupSax(const RawContext& ctx, BackupRead& out, const std::string& parent);

  bool failed_depth = false;

  // --- events ---------------------------------------------------------------
  bool null();
  bool boolean(bool v);
  bool number_integer(std::int64_t v);
  bool number_unsigned(std::uint64_t v);
  bool number_float(double v, const std::string&);
  bool string(std::string& v);
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t);
  bool start_array(std::size_t);
  bool end_object();
  bool end_array();
  bool key(std::string& k);
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E&) {
    return false;
  }

  // A sample of the session being read, already in the raw files' form.
  void put_sample(std::string_view encoded, bool usable);

  // After a whole, valid text: the staged trees flushed.
  void finish();

  bool staging() const { return !out_.uuid.empty() && !out_.stage_error; }

  // A failure to stage: no tree is exchanged; what is staged goes at once.
  // `bare` failures carry no device text in the head-only exchange either.
  void stage_failed(const std::string& error, const std::string& prefix, bool bare);

  void set_dirs(std::string head, std::string chest);

 private:
  enum class Role { top, skip, doc, map, participant, session, sample };
  enum class Slot { none, schema, data, integrity };
  struct Frame {
    Role role;
    std::string key;  // the member being read (objects)
  };
  struct MapState {
    MapOutline* outline = nullptr;
    RawDevice device = RawDevice::zuzu;
    std::string dir;                 // the staged tree
    std::set<std::string> received;  // participant folders with files
    bool seen = false;
  };

  // --- where a value goes -----------------------------------------------------
  // The role of a value that starts now, from the frame it stands in.
  Role role_of_new(bool container, bool object, bool is_null = false);
  Role begin_slot(Slot slot);
  void end_slot_if_complete();
  template <typename V>
  bool scalar_value(V v, bool is_null = false);
  bool scalar_number(double d, OrderedJson exact);
  bool open(bool object);
  bool close();

  // --- the raw maps -----------------------------------------------------------
  void begin_map(RawDevice device, MapOutline::Kind kind);
  void begin_participant(const std::string& id, bool object);
  void begin_session(const std::string& id, bool array);
  void end_sample();
  void end_session();
  void write_failed(const std::string& error);
  // Records the failure's texts (head-only and two-device exchange) and
  // removes what is staged; the first failure counts.
  void give_up(std::string head_only, std::string both);

  const RawContext& ctx_;
  BackupRead& out_;
  std::string parent_;
  std::vector<Frame> frames_;
  Slot slot_ = Slot::none;
  ValueBuilder<OrderedJson> doc_;
  ValueBuilder<Json> sample_;
  MapState head_, chest_;
  MapState* map_ = nullptr;
  ParticipantOutline* participant_ = nullptr;
  std::size_t session_index_ = 0;
  std::optional<PieceFile> file_;
  std::string target_;
  bool first_sample_ = true;
};

}  // namespace velmora::raw
