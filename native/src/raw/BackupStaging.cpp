/*
 * Consumes a JSON backup one parser event at a time, so the raw maps are streamed to disk and not
 * held in memory. Every open container has a frame, whose role and current key decide where the
 * next value goes: into the document builder, into the sample builder, into the outline or
 * nowhere. Finished samples are counted in the outline and appended to a staged session file,
 * which gets its final name when the session's array closes. set_dirs has to come before the
 * events and finish after the last one. A staging failure removes both trees but lets the events
 * run on, so the outline is still completed.
 */
#include "raw/BackupStaging.h"

#include "common/JsonText.h"

#include <algorithm>

namespace velmora::raw {

BackupSax::BackupSax(const RawContext& ctx, BackupRead& out, const std::string& parent)
    : ctx_(ctx), out_(out), parent_(parent) {
  sample_.js_numbers = true;
  head_.device = RawDevice::zuzu;
  chest_.device = RawDevice::thorax;
}

bool BackupSax::key(std::string& k) {
  // Looked for in objects at any depth, skipped ones included. The finding is only recorded;
  // reading goes on.
  if (k == "__proto__" || k == "constructor" || k == "prototype") out_.dangerous = true;
  Frame& f = frames_.back();
  f.key = k;
  if (f.role == Role::doc) doc_.key = k;
  else if (f.role == Role::sample) sample_.key = k;
  return true;
}

BackupSax::Role BackupSax::role_of_new(bool container, bool object, bool is_null) {
  if (frames_.empty()) {
    out_.object = container && object;
    // A root that is not an object is skipped with all its content.
    return container && object ? Role::top : Role::skip;
  }
  Frame& f = frames_.back();
  switch (f.role) {
    case Role::top:
      if (f.key == "schema") return begin_slot(Slot::schema);
      if (f.key == "data") {
        out_.has_data = true;
        return begin_slot(Slot::data);
      }
      if (f.key == "integrity") return begin_slot(Slot::integrity);
      if (f.key == "rawSessions" || f.key == "thoraxRawSessions") {
        // The outline tells null from other wrong types, but both are skipped.
        const auto kind = container && object ? MapOutline::Kind::object
                          : is_null           ? MapOutline::Kind::null
                                              : MapOutline::Kind::other;
        begin_map(f.key == "rawSessions" ? RawDevice::zuzu : RawDevice::thorax, kind);
        return kind == MapOutline::Kind::object ? Role::map : Role::skip;
      }
      return Role::skip;
    case Role::map:
      begin_participant(f.key, container && object);
      return container && object ? Role::participant : Role::skip;
    case Role::participant:
      begin_session(f.key, container && !object);
      return container && !object ? Role::session : Role::skip;
    // An element of the session's array and everything nested in it share one role. The sample
    // builder's empty stack is what marks the start of a new sample.
    case Role::session:
    case Role::sample:
      return Role::sample;
    case Role::doc:
      return Role::doc;
    case Role::skip:
      return Role::skip;
  }
  return Role::skip;
}

// Starts from an empty builder, so a repeated member is built afresh and overwrites the earlier
// value once it is complete.
BackupSax::Role BackupSax::begin_slot(Slot slot) {
  slot_ = slot;
  doc_ = ValueBuilder<OrderedJson>{};
  return Role::doc;
}

// Runs after each value put or closed in a slot. A scalar such as "schema": 3 is complete at once,
// a container only when its outermost end arrives.
void BackupSax::end_slot_if_complete() {
  if (!doc_.complete) return;
  OrderedJson value = std::move(doc_.root);
  if (slot_ == Slot::schema) out_.schema = std::move(value);
  else if (slot_ == Slot::data) out_.data = std::move(value);
  else if (slot_ == Slot::integrity) out_.integrity = std::move(value);
  slot_ = Slot::none;
  doc_ = ValueBuilder<OrderedJson>{};
}

template <typename V>
bool BackupSax::scalar_value(V v, bool is_null) {
  Role role = role_of_new(false, false, is_null);
  if (role == Role::doc) {
    doc_.put(OrderedJson(v));
    end_slot_if_complete();
  } else if (role == Role::sample) {
    sample_.put(Json(v));
    if (sample_.complete) end_sample();
  }
  return true;
}

// Takes the number in both forms: document members keep the exact integer, samples get the double.
// 9007199254740993 stays as it is under "data" but becomes 9007199254740992 in a sample.
bool BackupSax::scalar_number(double d, OrderedJson exact) {
  Role role = role_of_new(false, false);
  if (role == Role::doc) {
    doc_.put(std::move(exact));
    end_slot_if_complete();
  } else if (role == Role::sample) {
    sample_.number(d);
    if (sample_.complete) end_sample();
  }
  return true;
}

bool BackupSax::null() { return scalar_value(nullptr, true); }

bool BackupSax::boolean(bool v) { return scalar_value(v); }

bool BackupSax::number_integer(std::int64_t v) { return scalar_number(static_cast<double>(v), OrderedJson(v)); }

bool BackupSax::number_unsigned(std::uint64_t v) { return scalar_number(static_cast<double>(v), OrderedJson(v)); }

bool BackupSax::number_float(double v, const std::string&) { return scalar_number(v, OrderedJson(v)); }

bool BackupSax::string(std::string& v) { return scalar_value(v); }

bool BackupSax::start_object(std::size_t) { return open(true); }

bool BackupSax::start_array(std::size_t) { return open(false); }

bool BackupSax::end_object() { return close(); }

bool BackupSax::end_array() { return close(); }

bool BackupSax::open(bool object) {
  // Skipped containers push frames too, so the limit holds for the whole text. failed_depth tells
  // this stop from a syntax error.
  if (frames_.size() + 1 > kJsonMaxDepth) {
    failed_depth = true;
    return false;
  }
  // The role depends on the parent's frame, so it is settled before the new frame is pushed.
  Role role = role_of_new(true, object);
  if (role == Role::doc) doc_.put(object ? OrderedJson::object() : OrderedJson::array());
  if (role == Role::sample) sample_.put(object ? Json::object() : Json::array());
  frames_.push_back(Frame{role, {}});
  return true;
}

bool BackupSax::close() {
  Role role = frames_.back().role;
  frames_.pop_back();
  switch (role) {
    case Role::doc:
      doc_.end();
      end_slot_if_complete();
      break;
    case Role::sample:
      sample_.end();
      if (sample_.complete) end_sample();
      break;
    case Role::session:
      end_session();
      break;
    case Role::participant:
      participant_ = nullptr;
      break;
    case Role::map:
      map_ = nullptr;
      break;
    default:
      break;
  }
  return true;
}

void BackupSax::begin_map(RawDevice device, MapOutline::Kind kind) {
  MapState& m = device == RawDevice::zuzu ? head_ : chest_;
  m.device = device;
  m.outline = device == RawDevice::zuzu ? &out_.head : &out_.chest;
  // A later member of the same name stands in for an earlier one, with
  // everything staged for it.
  *m.outline = MapOutline{};
  m.outline->kind = kind;
  (device == RawDevice::zuzu ? out_.head_id_error : out_.chest_id_error).reset();
  // Only a repeated map needs its folder emptied and made again; the first occurrence leaves the
  // folder alone.
  if (m.seen && staging()) {
    (void)ctx_.fs.remove_all(m.dir);
    if (auto r = ctx_.fs.create_dir(m.dir); !r) stage_failed(r.error(), "", true);
  }
  m.seen = true;
  m.received.clear();
  // Stays null for a non-object, whose content is skipped and never reaches begin_participant.
  map_ = kind == MapOutline::Kind::object ? &m : nullptr;
}

void BackupSax::begin_participant(const std::string& id, bool object) {
  MapOutline& outline = *map_->outline;
  auto it = std::find_if(outline.participants.begin(), outline.participants.end(),
                         [&](const ParticipantOutline& p) { return p.id == id; });
  if (it != outline.participants.end()) {
    // The later entry replaces the earlier one, files and all.
    if (map_->received.erase(id) && staging()) (void)ctx_.fs.remove_all(map_->dir + "/" + id);
    it->object = object;
    it->sessions.clear();
    participant_ = &*it;
  } else {
    outline.participants.push_back(ParticipantOutline{id, object, {}});
    // Points into a vector that grows only here, where the pointer is set anew, so it holds while
    // this participant's sessions are read.
    participant_ = &outline.participants.back();
  }
  if (!object) participant_ = nullptr;
  auto& id_error = map_->device == RawDevice::zuzu ? out_.head_id_error : out_.chest_id_error;
  // The id is checked even if the entry is not an object. The first bad id of a map is kept, and
  // reading goes on.
  if (auto r = validate_raw_id(id, map_->device, kMaxRawAccountIdBytes); !r && !id_error) id_error = r.error();
}

// A repeated id reuses its outline entry, which keeps its place in the order while length and
// usable start over.
void BackupSax::begin_session(const std::string& id, bool array) {
  auto it = std::find_if(participant_->sessions.begin(), participant_->sessions.end(),
                         [&](const SessionOutline& s) { return s.id == id; });
  if (it == participant_->sessions.end()) {
    participant_->sessions.push_back(SessionOutline{id, array, 0, true});
    it = participant_->sessions.end() - 1;
  } else {
    *it = SessionOutline{id, array, 0, true};
  }
  session_index_ = static_cast<std::size_t>(it - participant_->sessions.begin());
  auto& id_error = map_->device == RawDevice::zuzu ? out_.head_id_error : out_.chest_id_error;
  auto checked = validate_raw_id(id, map_->device);
  if (!checked && !id_error) id_error = checked.error();
  file_.reset();
  // Both ids become parts of a path, so a file is opened only when both pass the check. Without a
  // file the samples are still counted.
  if (!array || !checked || !validate_raw_id(participant_->id, map_->device, kMaxRawAccountIdBytes) || !staging())
    return;
  std::string folder = map_->dir + "/" + participant_->id;
  // Has the folder made once per participant; finish later flushes the folders listed in received.
  if (!map_->received.count(participant_->id)) {
    if (auto r = ctx_.fs.create_dirs(folder); !r) {
      stage_failed(r.error(), raw_device_texts(map_->device).dir_not_created, false);
      return;
    }
    map_->received.insert(participant_->id);
  }
  target_ = folder + "/" + id + ".json";
  // Session s1 is written as s1.json.staged, and end_session renames it to s1.json.
  file_.emplace(ctx_.fs, folder + "/" + id + ".json.staged");
  if (auto r = file_->open(); !r) return write_failed(r.error());
  file_->buffer() += '[';
  first_sample_ = true;
}

void BackupSax::end_sample() {
  std::string encoded;
  try {
    // dump throws on strings that are not valid UTF-8. write_failed then drops file_, so the
    // sample is still counted below but not written.
    if (file_) encoded = sample_.root.dump();
  } catch (const std::exception& e) {
    write_failed(json_error_message(e));
  }
  put_sample(encoded, is_usable_sample(sample_.root));
  // Reset member by member, because a fresh builder would lose js_numbers.
  sample_.root = Json();
  sample_.stack.clear();
  sample_.complete = false;
}

// The outline is updated before the look at file_, so it stays complete after a staging failure.
// Commas go in front of all samples but the first: a and b give [a,b].
void BackupSax::put_sample(std::string_view encoded, bool usable) {
  SessionOutline& s = participant_->sessions[session_index_];
  s.length += 1;
  if (!usable) s.usable = false;
  if (!file_) return;
  std::string& buf = file_->buffer();
  if (!first_sample_) buf += ',';
  first_sample_ = false;
  buf += encoded;
  if (auto r = file_->spill(); !r) write_failed(r.error());
}

// The file is closed and released before the rename, so the final name appears only once the whole
// array has been written.
void BackupSax::end_session() {
  if (!file_) return;
  file_->buffer() += ']';
  if (auto r = file_->close(); !r) return write_failed(r.error());
  std::string staged = target_ + ".staged";
  file_.reset();
  if (auto r = ctx_.fs.rename(staged, target_); !r) {
    (void)ctx_.fs.remove_file(staged);
    stage_failed(r.error(), raw_device_texts(map_->device).not_saved, false);
  }
}

void BackupSax::write_failed(const std::string& error) {
  if (file_) file_->abandon();
  file_.reset();
  stage_failed(error, raw_device_texts(map_ ? map_->device : RawDevice::zuzu).not_written, false);
}

// Two texts are prepared because it is not settled here whether one device or both will be
// exchanged. `bare` swaps the device's prefix for a general one in the head-only text; the
// two-device text keeps the prefix given.
void BackupSax::stage_failed(const std::string& error, const std::string& prefix, bool bare) {
  give_up(bare ? "无法创建原始数据恢复目录：" + error : prefix + error, both_roots_failure(true, prefix + error));
}

void BackupSax::give_up(std::string head_only, std::string both) {
  // Once stage_error is set, staging() is false, so later events open no file and make no folder.
  // The open file is abandoned before the tree around it is removed.
  if (out_.stage_error) return;
  out_.stage_error.emplace(std::move(head_only), std::move(both));
  if (file_) file_->abandon();
  file_.reset();
  // Both trees go, whichever one failed. An empty path means that no folder was set.
  if (!head_.dir.empty()) (void)ctx_.fs.remove_all(head_.dir);
  if (!chest_.dir.empty()) (void)ctx_.fs.remove_all(chest_.dir);
}

void BackupSax::set_dirs(std::string head, std::string chest) {
  head_.dir = std::move(head);
  chest_.dir = std::move(chest);
}

// Flushes from the inside out: the participant folders, their tree, then the parent that names the
// trees. The first failure ends it, since stage_failed has removed everything by then.
void BackupSax::finish() {
  for (const MapState* m : {&head_, &chest_}) {
    if (!staging()) return;
    // A tree's folders are that tree's device's.
    const char* not_written = raw_device_texts(m->device).not_written;
    for (const auto& account : m->received) {
      if (auto r = ctx_.fs.sync_dir(m->dir + "/" + account); !r) return stage_failed(r.error(), not_written, false);
    }
    if (auto r = ctx_.fs.sync_dir(m->dir); !r) return stage_failed(r.error(), not_written, false);
  }
  // The data folder holds both trees: the head's text alone, as a head-only
  // exchange words it, and no device's within the two-device text.
  if (staging()) {
    if (auto r = ctx_.fs.sync_dir(parent_); !r)
      give_up(raw_device_texts(RawDevice::zuzu).not_written + r.error(), both_roots_failure(true, r.error()));
  }
}

}  // namespace velmora::raw
