/*
 * Writes the raw sessions into one backup document in the form the page would give it, and reads
 * such a document back into staged folder trees. Export passes each session file through a text
 * buffer that is spilled in pieces, and collects an outline of what it met. Restore sends the
 * events of a quick reader, or of the general JSON reader, to one handler that keeps the small
 * members as trees and writes samples straight to files. Reading only fills the staged trees; a
 * separate call exchanges them for the live ones, and that call or a discard must follow to clear
 * them.
 */
#include "raw/RawBackup.h"

#include "common/JsonText.h"
#include "raw/BackupText.h"

#include <sys/mman.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <streambuf>
#include <istream>

namespace velmora::raw {

// ---------------------------------------------------------------------------
// The page's JSON forms

std::size_t js_number_to(char* out, double value) {
  // The caller's buffer must hold the longest form: a sign, "0.", five zeros and 17 digits make 25
  // characters. No terminating zero is written, so the answered length is the only end mark.
  if (!std::isfinite(value)) return std::memcpy(out, "null", 4), 4;
  if (value == 0) return out[0] = '0', 1;  // also -0
  char buf[32];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, at
  // most 17, which `digits` has room for. Only their layout is redone below.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  // The digits (without the point) and the exponent.
  char digits[24];
  int k = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int exponent = 0;
  ++p;
  // from_chars takes a minus sign but not a plus, so the plus is skipped.
  if (*p == '+') ++p;
  std::from_chars(p, res.ptr, exponent);
  // ECMAScript Number::toString: k digits, the point after n of them.
  const int n = exponent + 1;
  // Whole numbers: 1500 comes as 1.5e+03, so the digits are 15, k is 2 and n is 4, and two zeros
  // are added. 1e21 has n = 22 and falls through to the exponent form.
  if (k <= n && n <= 21) {
    std::memcpy(o, digits, static_cast<std::size_t>(k));
    o += k;
    for (int z = k; z < n; ++z) *o++ = '0';
  } else if (0 < n && n <= 21) {
    // 123.45 has the digits 12345 and n = 3: three digits stand before the point and two after it.
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
    *o++ = '.';
    std::memcpy(o, digits + n, static_cast<std::size_t>(k - n));
    o += k - n;
  } else if (-6 < n && n <= 0) {
    *o++ = '0';
    *o++ = '.';
    // 0.000001 has the digit 1 and n = -5, which gives five zeros after the point. 1e-7 has n = -6
    // and takes the exponent form below.
    for (int z = 0; z < -n; ++z) *o++ = '0';
    std::memcpy(o, digits, static_cast<std::size_t>(k));
    o += k;
  } else {
    *o++ = digits[0];
    if (k > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(k - 1));
      o += k - 1;
    }
    *o++ = 'e';
    *o++ = n - 1 < 0 ? '-' : '+';
    // The sign is already written, so only the magnitude follows, without padding: 1e-07 becomes
    // 1e-7.
    o = std::to_chars(o, o + 8, std::abs(n - 1)).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

std::string js_number(double value) {
  char buf[40];
  return std::string(buf, js_number_to(buf, value));
}

void append_js_string(std::string& out, std::string_view utf8) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : utf8) {
    // A plain char may be negative; without the cast the bytes of a UTF-8 character would pass the
    // test for control characters below and be escaped.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

namespace {

// A name the page orders first: the text of a whole number below 2^32 - 1,
// without leading zeros.
std::optional<std::uint64_t> array_index(std::string_view key) {
  // Ten characters hold every 32-bit number and cannot overflow `v`. "0" passes and "01" does not;
  // 4294967294 is the last number accepted.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v >= 4294967295ULL) return std::nullopt;
  return v;
}

// Names in the order the page holds an object's members in.
template <typename Names>
std::vector<std::size_t> js_order(const Names& names) {
  // The names b, 10 and 2 at positions 0, 1 and 2 give 2, 1, 0: numbers first, by value, then the
  // other names as they came. The answer holds positions, so that a caller can look up values kept
  // in step with the names.
  std::vector<std::size_t> indices, others;
  std::vector<std::pair<std::uint64_t, std::size_t>> numbered;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto n = array_index(names[i])) numbered.emplace_back(*n, i);
    else others.push_back(i);
  }
  std::sort(numbered.begin(), numbered.end());
  for (auto& [n, i] : numbered) indices.push_back(i);
  indices.insert(indices.end(), others.begin(), others.end());
  return indices;
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

}  // namespace

// Recurses with two more spaces for each level. The caller has already written the indent and name
// in front of the value, so only the inner lines and the closing bracket are indented here, and no
// newline follows the value.
void append_js_json(std::string& out, const OrderedJson& value, int level) {
  switch (value.type()) {
    case OrderedJson::value_t::null:
    case OrderedJson::value_t::discarded:
    case OrderedJson::value_t::binary:
      out += "null";
      return;
    case OrderedJson::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case OrderedJson::value_t::number_integer:
      // Integers go through a double because the page holds them as one: 9007199254740993 comes
      // out as 9007199254740992.
      out += js_number(static_cast<double>(value.get<std::int64_t>()));
      return;
    case OrderedJson::value_t::number_unsigned:
      out += js_number(static_cast<double>(value.get<std::uint64_t>()));
      return;
    case OrderedJson::value_t::number_float:
      out += js_number(value.get<double>());
      return;
    case OrderedJson::value_t::string:
      append_js_string(out, value.get_ref<const std::string&>());
      return;
    case OrderedJson::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        indent(out, level + 1);
        append_js_json(out, element, level + 1);
      }
      out += '\n';
      indent(out, level);
      out += ']';
      return;
    }
    case OrderedJson::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Views and pointers into `value`, which stays unchanged throughout the loop, so that
      // putting the members in order copies none of them.
      std::vector<std::string_view> names;
      std::vector<const OrderedJson*> members;
      for (const auto& [k, v] : value.items()) {
        names.push_back(k);
        members.push_back(&v);
      }
      out += "{\n";
      bool first = true;
      for (std::size_t i : js_order(names)) {
        if (!first) out += ",\n";
        first = false;
        indent(out, level + 1);
        append_js_string(out, names[i]);
        out += ": ";
        append_js_json(out, *members[i], level + 1);
      }
      out += '\n';
      indent(out, level);
      out += '}';
      return;
    }
  }
}

// A usable sample has a boolean `valid`, a finite number `timestampMs` and an object
// `filteredAngles` with finite yaw, pitch and roll. Whether `valid` is true or false does not
// matter, and further members are ignored.
template <typename J>
bool is_usable_sample(const J& sample) {
  if (!sample.is_object()) return false;
  auto finite = [](const J& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return false;
    // Only a float can be infinite or not a number, so integers pass without a look at their
    // value.
    return !it->is_number_float() || std::isfinite(it->template get<double>());
  };
  auto valid = sample.find("valid");
  if (valid == sample.end() || !valid->is_boolean()) return false;
  auto angles = sample.find("filteredAngles");
  if (angles == sample.end() || !angles->is_object()) return false;
  return finite(sample, "timestampMs") && finite(*angles, "yaw") && finite(*angles, "pitch") && finite(*angles, "roll");
}

template bool is_usable_sample(const Json&);
template bool is_usable_sample(const OrderedJson&);

OrderedJson outline_json(const MapOutline& outline) {
  static constexpr const char* kinds[] = {"absent", "null", "object", "other"};
  OrderedJson out = OrderedJson::object();
  // The kind's numeric value picks the text, so the table must stay in the order of the
  // enumerators.
  out["kind"] = kinds[static_cast<int>(outline.kind)];
  OrderedJson participants = OrderedJson::array();
  for (const auto& p : outline.participants) {
    OrderedJson sessions = OrderedJson::array();
    // The four parts are told apart by their place alone, so their order is part of the format;
    // the same holds for the participant's three below.
    for (const auto& s : p.sessions) sessions.push_back(OrderedJson::array({s.id, s.array, s.length, s.usable}));
    participants.push_back(OrderedJson::array({p.id, p.object, std::move(sessions)}));
  }
  out["participants"] = std::move(participants);
  return out;
}

namespace {

// "/a" gives "/" and a bare file name gives an empty text, for which finish_backup leaves out the
// folder's flush.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr std::size_t kFlushBytes = 1 << 20;

// A file written through the seam in pieces of about a megabyte: the
// first failure stops it and is kept.
class PieceFile {
 public:
  PieceFile(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~PieceFile() {
    // Only the handle is released here: a file that was neither closed nor abandoned stays on disk
    // under its staged name.
    if (fd_ >= 0) (void)fs_.close(fd_);
  }
  Result<void> open() {
    auto fd = fs_.create_file(path_);
    if (!fd) return make_error(fd.error());
    fd_ = *fd;
    return {};
  }
  std::string& buffer() { return buffer_; }
  Result<void> spill(bool all = false) {
    // Cheap enough to call after every piece of text: nothing is written below a megabyte, so the
    // buffer passes that size only by what was added since the last call. `all` is for the rest at
    // the end.
    if (buffer_.empty() || (!all && buffer_.size() < kFlushBytes)) return {};
    auto r = fs_.write(fd_, buffer_);
    // Emptied after a failure too, so that text which cannot be written does not pile up.
    buffer_.clear();
    return r;
  }
  // The rest written, flushed and closed.
  Result<void> close() {
    // Each step runs only if the one before it succeeded, but the handle is closed in either case.
    // The first error is the one answered.
    auto r = spill(true);
    if (r) r = fs_.sync(fd_);
    auto closed = fs_.close(fd_);
    fd_ = -1;
    if (r) r = closed;
    return r;
  }
  void abandon() {
    if (fd_ >= 0) (void)fs_.close(fd_);
    fd_ = -1;
    buffer_.clear();
    (void)fs_.remove_file(path_);
  }

 private:
  FileSystem& fs_;
  std::string path_;
  int fd_ = -1;
  std::string buffer_;
};

// One raw-session file's value written as the page writes it at `level`
// (the value of a member at that level), one sample at a time. Errors are
// the reader's message.
Result<void> emit_session_text(const std::string& text, int level, std::string& out, SessionOutline& outline,
                               const std::function<Result<void>()>& spill) {
  // The plain form of every recording without a tree; anything else the
  // general way below.
  const std::size_t mark = out.size();
  // The quick way works on a copy of the outline and appends behind `mark`. When it gives up
  // halfway, cutting back to `mark` removes its partial text, and the caller's outline is still
  // untouched.
  SessionOutline quick = outline;
  if (text::session_to_page(text, level, out, quick)) {
    outline = quick;
    return spill();
  }
  out.resize(mark);
  if (auto problem = json_text_problem(text)) return make_error(*problem);
  bool top_array = false;
  std::uint64_t count = 0;
  bool usable = true;
  Result<void> spilled;
  auto element = [&](const OrderedJson& value) {
    // The opening bracket waits for the first element, since an empty array is written as [] on
    // one line; that case is settled after the parse.
    out += count == 0 ? "[\n" : ",\n";
    indent(out, level + 1);
    append_js_json(out, value, level + 1);
    usable = usable && is_usable_sample(value);
    ++count;
    // Spilling between elements is possible only here, after the cut back to `mark`: once text has
    // left the buffer, that position means nothing. After one failure no further spill is tried.
    if (spilled) spilled = spill();
  };
  OrderedJson::parser_callback_t cb = [&](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    using E = OrderedJson::parse_event_t;
    // Depth 0 is the outermost value, and the elements of its array are reported at depth 1. What
    // lies inside them comes at depth 2 and more and is kept, so an element is a whole tree when
    // its own end is seen.
    if (depth == 0 && event == E::array_start) {
      top_array = true;
      return true;
    }
    if (top_array && depth == 1 && (event == E::value || event == E::object_end || event == E::array_end)) {
      element(parsed);
      // False drops the element from the tree being built, so that one sample is held at a time,
      // however long the recording is.
      return false;
    }
    return true;
  };
  OrderedJson rest;
  try {
    rest = OrderedJson::parse(text.begin(), text.end(), cb);
  } catch (const std::exception& e) {
    return make_error(json_error_message(e));
  }
  if (!spilled) return spilled;
  if (top_array) {
    if (count == 0) {
      out += "[]";
    } else {
      out += '\n';
      indent(out, level);
      out += ']';
    }
    outline.array = true;
    outline.length = count;
    outline.usable = usable;
  } else {
    // A value that is no array was kept whole by the callback and is written as it stands. That is
    // no error here: the outline records it, and the caller decides what it means.
    append_js_json(out, rest, level);
    outline.array = false;
  }
  return spill();
}

bool is_session_stem(std::string_view name, std::string& stem) {
  // "a.b.json" gives "a.b". ".json" has no stem, and "a.json.staged" ends in another extension, so
  // neither is taken for a session.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "json") return false;
  stem = std::string(name.substr(0, dot));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Export

BackupExportResult write_backup(const RawContext& ctx, const BackupExport& request, const Progress& progress) {
  FileSystem& fs = ctx.fs;
  BackupExportResult result;
  result.head.kind = MapOutline::Kind::object;
  result.chest.kind = MapOutline::Kind::object;
  const std::string staged = request.target + ".staged";
  PieceFile file(fs, staged);
  bool writing = true;
  // A write failure does not end the run: the sessions are still read, so that faults in the data
  // are found and the outline is filled as on a good disk. From here on the text is thrown away
  // instead of written, and only the first error is kept.
  auto write_failed = [&](const std::string& error) {
    if (!result.write_error) result.write_error = "无法写入文件：" + error;
    if (writing) file.abandon();
    writing = false;
  };
  auto spill = [&]() -> Result<void> {
    if (!writing) {
      file.buffer().clear();
      return {};
    }
    if (auto r = file.spill(); !r) write_failed(r.error());
    // Always a success, so that emit_session_text answers only faults of the session's text;
    // otherwise a full disk would be reported as damaged data.
    return {};
  };
  if (auto r = file.open(); !r) write_failed(r.error());

  const std::string& head = request.head_text;
  // The head must end in a newline and a closing brace. Those two characters are cut off below so
  // that the raw maps can follow as further members, and the brace comes back at the very end,
  // after the integrity member.
  if (head.size() < 4 || head.front() != '{' || head.compare(head.size() - 2, 2, "\n}") != 0) {
    result.head_error = "备份内容无效";
    file.abandon();
    return result;
  }
  std::string& out = file.buffer();
  out.append(head, 0, head.size() - 2);
  out += ",\n  \"rawSessions\": ";

  // The head sessions of every participant, as the bulk read lists them.
  struct Item {
    std::size_t account;
    std::string session;
    std::string path;
  };
  std::vector<std::string> accounts;
  {
    // A participant named twice keeps the first place; a second entry would write the same member
    // name again.
    std::set<std::string> seen;
    for (const auto& a : request.accounts)
      if (seen.insert(a).second) accounts.push_back(a);
  }
  auto root = raw_root_dir(ctx, RawDevice::zuzu);
  if (!root) {
    result.head_error = root.error();
    file.abandon();
    return result;
  }
  recover_raw_dirs(ctx);
  // In the bulk read's order: listing errors and bad names stop it where
  // they stand, as do unreadable files before them.
  std::vector<std::vector<Item>> listed(accounts.size());
  std::optional<std::pair<std::size_t, std::string>> list_error;  // (position in read order, text)
  std::size_t position = 0;
  std::map<std::pair<std::size_t, std::string>, std::size_t> positions;
  // All folders are listed before any file is read, which settles each file's place in the read
  // order and the total for the progress. A listing error takes the next free position, so the
  // files listed so far lie before it and are still read.
  for (std::size_t a = 0; a < accounts.size() && !list_error; ++a) {
    if (auto r = validate_raw_id(accounts[a], RawDevice::zuzu, kMaxRawAccountIdBytes); !r) {
      list_error.emplace(position, r.error());
      break;
    }
    std::string folder = *root + "/" + accounts[a];
    // A participant without a folder is no error; the entry is written as {}.
    if (!fs.exists(folder)) continue;
    auto entries = fs.list_dir(folder);
    if (!entries) {
      list_error.emplace(position, "无法读取颈部训练数据：" + entries.error());
      break;
    }
    for (const auto& entry : *entries) {
      std::string stem;
      if (!is_session_stem(entry.name, stem)) continue;
      if (auto r = validate_raw_id(stem); !r) {
        list_error.emplace(position, r.error());
        break;
      }
      // Two orders are at work: this position is the listing's, while the text below is written in
      // js_order. The map leads from the second back to the first.
      positions[{a, stem}] = position++;
      listed[a].push_back(Item{a, stem, folder + "/" + entry.name});
    }
  }
  std::uint64_t total = request.thorax.size();
  for (const auto& items : listed) total += items.size();
  std::uint64_t done = 0;
  auto step = [&]() {
    ++done;
    if (progress) progress(done, total);
  };
  if (progress) progress(0, total);

  // Written in the page's order; the first failure in the bulk read's order
  // is the one it answers.
  std::optional<std::pair<std::size_t, std::string>> read_error = list_error;
  auto note_read_error = [&](std::size_t at, std::string text) {
    // With unreadable files at positions 3 and 7, the error at 3 is kept, whichever of them is met
    // first.
    if (!read_error || at < read_error->first) read_error.emplace(at, std::move(text));
  };
  std::vector<std::string_view> account_names(accounts.begin(), accounts.end());
  bool first_account = true;
  out += "{";
  for (std::size_t a : js_order(account_names)) {
    ParticipantOutline participant{accounts[a], true, {}};
    out += first_account ? "\n" : ",\n";
    first_account = false;
    indent(out, 2);
    append_js_string(out, accounts[a]);
    out += ": ";
    std::vector<std::string_view> names;
    for (const auto& item : listed[a]) names.push_back(item.session);
    if (names.empty()) out += "{}";
    else out += "{\n";
    bool first_session = true;
    for (std::size_t i : js_order(names)) {
      const Item& item = listed[a][i];
      const std::size_t at = positions[{a, item.session}];
      SessionOutline session{item.session, false, 0, true};
      // A file behind the earliest known error can no longer change the answer. One in front of it
      // still can, because the writing order differs from the read order, so the loop does not
      // simply stop at an error.
      if (read_error && read_error->first < at) {
        // The read ends before this file; it is only counted.
        step();
        participant.sessions.push_back(session);
        continue;
      }
      auto text = fs.read_file(item.path);
      if (!first_session) out += ",\n";
      first_session = false;
      indent(out, 3);
      append_js_string(out, item.session);
      out += ": ";
      if (!text) {
        note_read_error(at, "无法读取颈部训练数据：" + text.error());
      } else if (auto r = emit_session_text(*text, 3, out, session, spill); !r) {
        note_read_error(at, "颈部训练原始数据已损坏：" + r.error());
      }
      participant.sessions.push_back(session);
      step();
    }
    if (!names.empty()) {
      out += '\n';
      indent(out, 2);
      out += '}';
    }
    result.head.participants.push_back(std::move(participant));
    (void)spill();
  }
  out += accounts.empty() ? "}" : "\n  }";
  // Judged only after the whole loop, as a file written late may hold the error that counts first.
  // The chest sessions are then not read at all.
  if (read_error) {
    result.head_error = read_error->second;
    if (writing) file.abandon();
    return result;
  }

  // The chest sessions, each as its single read gives it, in the page's order
  // of the map it builds (participants by their first chest session).
  out += ",\n  \"thoraxRawSessions\": ";
  std::vector<std::string> chest_accounts;
  std::vector<std::vector<std::pair<std::string, std::size_t>>> chest_sessions;  // (session, document position)
  {
    std::map<std::string, std::size_t> account_at;
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < request.thorax.size(); ++i) {
      const auto& [a, s] = request.thorax[i];
      // emplace answers the existing entry for a participant already met: the pairs (A, x), (B,
      // y), (A, z) give A the sessions x at 0 and z at 2, and B the session y at 1.
      auto [it, fresh] = account_at.emplace(a, chest_accounts.size());
      if (fresh) {
        chest_accounts.push_back(a);
        chest_sessions.emplace_back();
      }
      if (seen.insert({a, s}).second) chest_sessions[it->second].emplace_back(s, i);
    }
  }
  auto chest_root = raw_root_dir(ctx, RawDevice::thorax);
  std::optional<std::pair<std::size_t, std::string>> chest_error;
  auto note_chest_error = [&](std::size_t at, std::string text) {
    if (!chest_error || at < chest_error->first) chest_error.emplace(at, std::move(text));
  };
  std::vector<std::string_view> chest_names(chest_accounts.begin(), chest_accounts.end());
  out += "{";
  bool first_chest = true;
  for (std::size_t a : js_order(chest_names)) {
    ParticipantOutline participant{chest_accounts[a], true, {}};
    out += first_chest ? "\n" : ",\n";
    first_chest = false;
    indent(out, 2);
    append_js_string(out, chest_accounts[a]);
    out += ": {\n";
    std::vector<std::string_view> names;
    for (const auto& [s, at] : chest_sessions[a]) names.push_back(s);
    bool first_session = true;
    for (std::size_t i : js_order(names)) {
      const auto& [sid, at] = chest_sessions[a][i];
      SessionOutline session{sid, false, 0, true};
      step();
      if (chest_error && chest_error->first < at) {
        participant.sessions.push_back(session);
        continue;
      }
      if (!first_session) out += ",\n";
      first_session = false;
      indent(out, 3);
      append_js_string(out, sid);
      out += ": ";
      if (!chest_root) {
        note_chest_error(at, chest_root.error());
      } else if (auto path = raw_session_path(*chest_root, chest_accounts[a], sid, RawDevice::thorax); !path) {
        note_chest_error(at, path.error());
      } else if (auto text = fs.read_file(*path); !text) {
        note_chest_error(at, "无法读取胸口原始数据：" + text.error());
      } else if (auto r = emit_session_text(*text, 3, out, session, spill); !r) {
        note_chest_error(at, "胸口原始数据已损坏：" + r.error());
      } else if (!session.array) {
        // Unlike a head session, a chest session that is valid JSON but no array is an error.
        note_chest_error(at, "胸口原始数据格式无效");
      }
      participant.sessions.push_back(session);
    }
    out += '\n';
    indent(out, 2);
    out += '}';
    result.chest.participants.push_back(std::move(participant));
    (void)spill();
  }
  out += chest_accounts.empty() ? "}" : "\n  }";
  if (chest_error) {
    result.thorax_error = chest_error->second;
    if (writing) file.abandon();
    return result;
  }

  // The raw counts come from the outlines gathered above, so they agree with the members written;
  // the participant and session counts are taken from the request as given.
  auto count = [](const MapOutline& m) {
    std::uint64_t n = 0;
    for (const auto& p : m.participants) n += p.sessions.size();
    return n;
  };
  out += ",\n  \"integrity\": {\n    \"participantCount\": " + std::to_string(request.participant_count) +
         ",\n    \"sessionCount\": " + std::to_string(request.session_count) +
         ",\n    \"rawSessionCount\": " + std::to_string(count(result.head)) +
         ",\n    \"thoraxRawSessionCount\": " + std::to_string(count(result.chest)) + "\n  }\n}";
  if (writing) {
    if (auto r = file.close(); !r) write_failed(r.error());
  }
  // Set only after every piece was written, flushed and closed, so a caller can take a staged name
  // as a complete file. finish_backup then moves it into place or removes it.
  if (writing) result.staged = staged;
  return result;
}

// Ends an export: the staged file is dropped when `keep` is false and renamed onto the target
// otherwise. An error from the folder's flush comes after the rename, so not every error means
// that the target is unchanged.
Result<void> finish_backup(FileSystem& fs, const std::string& staged, const std::string& target, bool keep) {
  if (!keep) {
    (void)fs.remove_file(staged);
    return {};
  }
  if (auto r = fs.rename(staged, target); !r) {
    (void)fs.remove_file(staged);
    return make_error("无法写入文件：" + r.error());
  }
  std::string folder = parent_of(target);
  if (!folder.empty()) {
    // The file is in place; only its folder's flush failed, as with the store's save.
    if (auto r = fs.sync_dir(folder); !r) return make_error("备份文件已保存，但可能尚未安全写入磁盘：" + r.error());
  }
  return {};
}

// ---------------------------------------------------------------------------
// Restore

namespace {

// The chosen file through a buffer of a megabyte: counts the bytes for the
// progress and checks that they are UTF-8 as they pass.
class CheckedFileBuf final : public std::streambuf {
 public:
  CheckedFileBuf(int fd, std::uint64_t total, const Progress& progress)
      : fd_(fd), total_(total), progress_(progress), buffer_(kFlushBytes) {}

  std::optional<std::string> error;  // a read error
  // A text that ends inside a character leaves pending_ above 0 and is refused as well, so the
  // answer is final only once the whole file has been read.
  bool utf8_ok() const { return utf8_ok_ && pending_ == 0; }
  bool bom = false;
  std::uint64_t consumed() const { return done_; }

  // Reads (and checks) whatever the parser left.
  void drain() {
    while (underflow() != traits_type::eof()) setg(eback(), egptr(), egptr());
  }

 protected:
  int_type underflow() override {
    // Answers the current byte while some are left. drain relies on this: it marks the buffer as
    // used up after each call, so that the next one must read on.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error) return traits_type::eof();
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error = os_error_text(errno);
      return traits_type::eof();
    }
    if (n == 0) return traits_type::eof();
    // Looked for in the first piece only, before done_ counts it. The mark is valid UTF-8, so the
    // check below would not object to it.
    if (done_ == 0 && n >= 3 && static_cast<unsigned char>(buffer_[0]) == 0xEF &&
        static_cast<unsigned char>(buffer_[1]) == 0xBB && static_cast<unsigned char>(buffer_[2]) == 0xBF)
      bom = true;
    check(buffer_.data(), static_cast<std::size_t>(n));
    done_ += static_cast<std::uint64_t>(n);
    // Reported about every 4 MB and at the end, not for each piece of a megabyte.
    if (progress_ && (done_ - reported_ >= (4u << 20) || done_ == total_)) {
      reported_ = done_;
      progress_(done_, total_);
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  void check(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      auto c = static_cast<unsigned char>(data[i]);
      if (pending_ == 0) {
        if (c < 0x80) continue;
        // C0 and C1 are left out, as they could start only an overlong form. For each length min_
        // is the least code point that needs so many bytes.
        if (c >= 0xC2 && c <= 0xDF) {
          pending_ = 1, cp_ = c & 0x1F, min_ = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
          pending_ = 2, cp_ = c & 0x0F, min_ = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
          pending_ = 3, cp_ = c & 0x07, min_ = 0x10000;
        } else {
          utf8_ok_ = false;
        }
      } else {
        if ((c & 0xC0) != 0x80) {
          utf8_ok_ = false;
          pending_ = 0;
          continue;
        }
        cp_ = (cp_ << 6) | (c & 0x3F);
        // E2 82 AC gives 2, then 130, then 8364 (U+20AC), which is above the least of 0x800. E0 80
        // 80 gives 0 and is refused as overlong, and so are surrogates and values above 0x10FFFF.
        if (--pending_ == 0 && (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF))) utf8_ok_ = false;
      }
    }
  }

  int fd_;
  std::uint64_t total_;
  // Held by reference, so the callback must outlive the buffer.
  const Progress& progress_;
  std::vector<char> buffer_;
  std::uint64_t done_ = 0, reported_ = 0;
  bool utf8_ok_ = true;
  // These carry over from one piece to the next, so that a character split between two reads is
  // still judged whole.
  int pending_ = 0;
  std::uint32_t cp_ = 0, min_ = 0;
};

// Builds one value from the parser's events. With `js_numbers` every number
// becomes what the page's round trip makes of it: the page reads it as a
// double and writes that back in its shortest form, which the host reads.
template <typename J>
struct ValueBuilder {
  bool js_numbers = false;
  J root;
  // The open containers from the root inward. The pointers stay good because a container gets no
  // further member while one of its children is open.
  std::vector<J*> stack;
  std::string key;
  bool complete = false;

  void put(J value) {
    if (stack.empty()) {
      root = std::move(value);
      // A scalar at the top is complete at once; a container is complete only when end() has
      // emptied the stack.
      complete = !root.is_structured();
      if (!complete) stack.push_back(&root);
      return;
    }
    J& parent = *stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      if (parent.back().is_structured()) stack.push_back(&parent.back());
    } else {
      // A repeated name finds its existing slot, so the later value replaces the earlier one.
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
    // 1.0 is written as "1" and stored as an integer, while 2.5 and 1e21 stay doubles. 1e20 is
    // written with neither point nor exponent but does not fit 64 bits, so from_chars fails and it
    // stays a double too.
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

// Takes the events of a JSON reader and steers each value by the role of the frame it stands in.
// The frames mirror the open containers one for one, so the place in the file is known without a
// tree of it. Kept members are built as small trees in `out_`, and each sample ends in put_sample.
// A failure to stage does not stop the reading: the outline and the document go on being filled.
class BackupSax {
 public:
  BackupSax(const RawContext& ctx, BackupRead& out, const std::string& parent) : ctx_(ctx), out_(out), parent_(parent) {
    sample_.js_numbers = true;
  }

  bool failed_depth = false;

  // --- events ---------------------------------------------------------------
  bool null() { return scalar_value(nullptr, true); }
  bool boolean(bool v) { return scalar_value(v); }
  // Both forms are handed on: the document keeps the exact integer, while a sample gets the double
  // the page would hold.
  bool number_integer(std::int64_t v) { return scalar_number(static_cast<double>(v), OrderedJson(v)); }
  bool number_unsigned(std::uint64_t v) { return scalar_number(static_cast<double>(v), OrderedJson(v)); }
  bool number_float(double v, const std::string&) { return scalar_number(v, OrderedJson(v)); }
  bool string(std::string& v) { return scalar_value(v); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    // Looked for at every depth, also inside values that are skipped. It only raises a flag; the
    // reading goes on.
    if (k == "__proto__" || k == "constructor" || k == "prototype") out_.dangerous = true;
    Frame& f = frames_.back();
    f.key = k;
    if (f.role == Role::doc) doc_.key = k;
    else if (f.role == Role::sample) sample_.key = k;
    return true;
  }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E&) {
    return false;
  }

  // After a whole, valid text: the staged trees flushed.
  void finish();

 private:
  // `top` is the file's own object, `doc` a value kept as a tree, and `map`, `participant` and
  // `session` are the three levels of a raw map. `sample` covers a sample and all that lies in it,
  // and `skip` a value that is read and dropped with everything inside it.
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
  Role role_of_new(bool container, bool object, bool is_null = false) {
    if (frames_.empty()) {
      // Only an object is read for its members; any other outermost value is skipped whole, and
      // this flag is what tells the caller.
      out_.object = container && object;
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
          // A map given as null is told apart from one of another wrong type, so that the outline
          // can say which it was.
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

  Role begin_slot(Slot slot) {
    slot_ = slot;
    doc_ = ValueBuilder<OrderedJson>{};
    return Role::doc;
  }

  void end_slot_if_complete() {
    // Called after each value of the document, but acts only once the outermost one is whole, and
    // then readies the builder for the next member. A member that comes twice overwrites the
    // earlier value.
    if (!doc_.complete) return;
    OrderedJson value = std::move(doc_.root);
    if (slot_ == Slot::schema) out_.schema = std::move(value);
    else if (slot_ == Slot::data) out_.data = std::move(value);
    else if (slot_ == Slot::integrity) out_.integrity = std::move(value);
    slot_ = Slot::none;
    doc_ = ValueBuilder<OrderedJson>{};
  }

  template <typename V>
  bool scalar_value(V v, bool is_null = false) {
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
  bool scalar_number(double d, OrderedJson exact) {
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

  bool open(bool object) {
    // Checked before the frame is pushed. The false stops the JSON reader, and failed_depth makes
    // the file count as invalid.
    if (frames_.size() + 1 > kJsonMaxDepth) {
      failed_depth = true;
      return false;
    }
    // Found before the new frame is pushed, since it depends on the enclosing frame and the key
    // read there.
    Role role = role_of_new(true, object);
    if (role == Role::doc) doc_.put(object ? OrderedJson::object() : OrderedJson::array());
    if (role == Role::sample) sample_.put(object ? Json::object() : Json::array());
    frames_.push_back(Frame{role, {}});
    return true;
  }

  bool close() {
    Role role = frames_.back().role;
    frames_.pop_back();
    switch (role) {
      case Role::doc:
        doc_.end();
        end_slot_if_complete();
        break;
      case Role::sample:
        // Only the end of the sample's outermost container completes it; those inside it just
        // leave the builder's stack.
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

  // --- the raw maps -----------------------------------------------------------
  void begin_map(RawDevice device, MapOutline::Kind kind) {
    MapState& m = device == RawDevice::zuzu ? head_ : chest_;
    m.device = device;
    m.outline = device == RawDevice::zuzu ? &out_.head : &out_.chest;
    // A later member of the same name stands in for an earlier one, with
    // everything staged for it.
    *m.outline = MapOutline{};
    m.outline->kind = kind;
    (device == RawDevice::zuzu ? out_.head_id_error : out_.chest_id_error).reset();
    if (m.seen && staging()) {
      (void)ctx_.fs.remove_all(m.dir);
      if (auto r = ctx_.fs.create_dir(m.dir); !r) stage_failed(r.error(), "", true);
    }
    m.seen = true;
    // Emptied along with the tree, or begin_session would take the participants' folders for
    // already made.
    m.received.clear();
    map_ = kind == MapOutline::Kind::object ? &m : nullptr;
  }

  void begin_participant(const std::string& id, bool object) {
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
      // Points into the vector, which may move its entries when another participant is added; it
      // is therefore set anew for each one and cleared at the participant's end.
      participant_ = &outline.participants.back();
    }
    if (!object) participant_ = nullptr;
    auto& id_error = map_->device == RawDevice::zuzu ? out_.head_id_error : out_.chest_id_error;
    // The first bad name of each device is kept and the reading goes on. The error takes effect
    // only when the staged sessions are to be restored.
    if (auto r = validate_raw_id(id, map_->device, kMaxRawAccountIdBytes); !r && !id_error) id_error = r.error();
  }

  void begin_session(const std::string& id, bool array) {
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
    // From here an empty file_ means that samples are counted but not written. It stays empty for
    // a value that is no array, for a bad name of the session or the participant, and when nothing
    // is staged. The names are checked first because they become parts of a path below.
    file_.reset();
    if (!array || !checked || !validate_raw_id(participant_->id, map_->device, kMaxRawAccountIdBytes) || !staging())
      return;
    const bool zuzu = map_->device == RawDevice::zuzu;
    std::string folder = map_->dir + "/" + participant_->id;
    // The folder is made with the participant's first session file, so a participant without one
    // gets no folder and is not flushed in finish().
    if (!map_->received.count(participant_->id)) {
      if (auto r = ctx_.fs.create_dirs(folder); !r) {
        stage_failed(r.error(), zuzu ? "无法创建颈部训练数据目录：" : "无法创建胸口训练数据目录：", false);
        return;
      }
      map_->received.insert(participant_->id);
    }
    target_ = folder + "/" + id + ".json";
    // Written under a staged name and renamed at the session's end, so that a file under the final
    // name is a complete one. end_session builds this name again from target_, so the two must
    // agree.
    file_.emplace(ctx_.fs, folder + "/" + id + ".json.staged");
    if (auto r = file_->open(); !r) return write_failed(r.error());
    file_->buffer() += '[';
    first_sample_ = true;
  }

  void end_sample() {
    std::string encoded;
    try {
      // Without a file the sample is not encoded, but it still counts in the outline. dump throws
      // on a string that is not UTF-8, which is handled like a failed write.
      if (file_) encoded = sample_.root.dump();
    } catch (const std::exception& e) {
      write_failed(json_error_message(e));
    }
    put_sample(encoded, is_usable_sample(sample_.root));
    // The builder is reset piece by piece rather than replaced, because js_numbers must stay set
    // for the next sample.
    sample_.root = Json();
    sample_.stack.clear();
    sample_.complete = false;
  }

 public:
  // A sample of the session being read, already in the raw files' form.
  void put_sample(std::string_view encoded, bool usable) {
    // Counted before the look at file_, so that length and usable are right even when staging
    // failed or never began.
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

 private:

  void end_session() {
    if (!file_) return;
    file_->buffer() += ']';
    // Flushed and closed before the rename; the other way round, a crash could leave the final
    // name on content that never reached the disk.
    if (auto r = file_->close(); !r) return write_failed(r.error());
    std::string staged = target_ + ".staged";
    file_.reset();
    if (auto r = ctx_.fs.rename(staged, target_); !r) {
      (void)ctx_.fs.remove_file(staged);
      stage_failed(r.error(), map_->device == RawDevice::zuzu ? "无法保存颈部训练原始数据：" : "无法保存胸口训练原始数据：",
                   false);
    }
  }

  void write_failed(const std::string& error) {
    if (file_) file_->abandon();
    file_.reset();
    stage_failed(error, map_ && map_->device == RawDevice::thorax ? "无法写入胸口训练原始数据：" : "无法写入颈部训练原始数据：",
                 false);
  }

 public:
  // False without a UUID and from the first stage error on. The steps that create or replace
  // staged folders ask this first, so a failure turns the rest of the reading into a mere check of
  // the file.
  bool staging() const { return !out_.uuid.empty() && !out_.stage_error; }

  // A failure to stage: no tree is exchanged; what is staged goes at once.
  // `bare` failures carry no device text in the head-only exchange either.
  void stage_failed(const std::string& error, const std::string& prefix, bool bare) {
    // Only the first failure counts. It is kept in two wordings, the first for a restore of the
    // head sessions alone and the second for one of both devices.
    if (out_.stage_error) return;
    const std::string head_only = bare ? "无法创建原始数据恢复目录：" + error : prefix + error;
    out_.stage_error.emplace(head_only, "双设备原始数据恢复失败：" + prefix + error);
    if (file_) file_->abandon();
    file_.reset();
    if (!head_.dir.empty()) (void)ctx_.fs.remove_all(head_.dir);
    if (!chest_.dir.empty()) (void)ctx_.fs.remove_all(chest_.dir);
  }

  // Must come before the reading when a UUID is set, as staging() looks only at the UUID while
  // paths are built from these folders.
  void set_dirs(std::string head, std::string chest) {
    head_.dir = std::move(head);
    chest_.dir = std::move(chest);
  }

 private:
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

void BackupSax::finish() {
  if (!staging()) return;
  // Flushed from the inside out: the participants' folders, then the tree that holds them, and
  // last the folder in which both trees stand. The files' content was flushed when each was
  // closed; this secures their names.
  for (const MapState* m : {&head_, &chest_}) {
    for (const auto& account : m->received) {
      if (auto r = ctx_.fs.sync_dir(m->dir + "/" + account); !r) {
        out_.stage_error.emplace("无法写入颈部训练原始数据：" + r.error(), "双设备原始数据恢复失败：" + r.error());
        break;
      }
    }
    if (out_.stage_error) break;
    if (auto r = ctx_.fs.sync_dir(m->dir); !r) {
      out_.stage_error.emplace("无法写入颈部训练原始数据：" + r.error(), "双设备原始数据恢复失败：" + r.error());
      break;
    }
  }
  if (!out_.stage_error) {
    if (auto r = ctx_.fs.sync_dir(parent_); !r)
      out_.stage_error.emplace("无法写入颈部训练原始数据：" + r.error(), "双设备原始数据恢复失败：" + r.error());
  }
  // A tree that may not last must not take the place of a live one, so one failed flush removes
  // both.
  if (out_.stage_error) {
    (void)ctx_.fs.remove_all(head_.dir);
    (void)ctx_.fs.remove_all(chest_.dir);
  }
}

}  // namespace

namespace {

// The backup file mapped into memory, read front to back; what lies behind
// the reader is given back every 16 MB, so that the mapping never holds
// more than that resident.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size) : size_(size) {
    // An empty file cannot be mapped. data_ then stays null, as it does when mmap fails, and the
    // caller reads through the buffer instead.
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<const char*>(p);
      ::madvise(p, size, MADV_SEQUENTIAL);
    }
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  bool mapped() const { return data_ != nullptr; }
  std::string_view text() const { return {data_, size_}; }
  void done_up_to(std::size_t at) {
    constexpr std::size_t step = 16u << 20;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With released_ at 0, a position of 20 MB gives back the whole pages below it, and the next
    // release waits until 16 MB further on. Rounding down to a page keeps the start on a page
    // boundary, as madvise requires.
    if (at < released_ + step) return;
    const std::size_t until = at / page * page;
    ::madvise(const_cast<char*>(data_) + released_, until - released_, MADV_DONTNEED);
    released_ = until;
  }
  void release_all() {
    // Starts again from 0, since the file is gone through twice: once for the UTF-8 check and once
    // for its structure. Pages given back are read from the file again when touched.
    released_ = 0;
    ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;
};

// The quick reader of a backup file: the structure down to each sample read
// here, every sample in the plain form turned into the raw files' form
// without a tree, and everything else (the document, other members, values
// of other shapes, samples in another form) handed to the JSON reader as
// the text of that one value. The handler sees the same events either way.
class QuickBackupReader {
 public:
  // `invalid` is final, while `general` says that the file does not start as an object and that
  // the handler has seen no event yet.
  enum class Outcome { valid, invalid, general };

  QuickBackupReader(std::string_view text, BackupSax& sax, MappedFile& file, const Progress& progress)
      : t_(text), sax_(sax), file_(file), progress_(progress) {}

  Outcome read() {
    skip_ws();
    if (i_ >= t_.size() || t_[i_] != '{') return Outcome::general;
    if (!members()) return failed_;
    skip_ws();
    // Only white space may follow the closing brace.
    return i_ == t_.size() ? Outcome::valid : Outcome::invalid;
  }

 private:
  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool fail(Outcome why = Outcome::invalid) {
    failed_ = why;
    return false;
  }

  // One value handed to the JSON reader as its own text.
  bool general_value() {
    std::size_t end = text::value_end(t_, i_);
    if (end == std::string_view::npos) return fail();
    std::string_view span = t_.substr(i_, end - i_);
    bool ok = false;
    try {
      // Strict, so the value's text must be used up to its last byte. The events reach the handler
      // in the frame of the enclosing container, which was opened by the events sent from here.
      ok = Json::sax_parse(span.begin(), span.end(), &sax_, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) return fail();
    i_ = end;
    return true;
  }

  // A member name, read by the JSON reader (escapes and all).
  bool name() {
    skip_ws();
    if (i_ >= t_.size() || t_[i_] != '"') return fail();
    std::size_t end = text::value_end(t_, i_);
    if (end == std::string_view::npos) return fail();
    std::string key;
    std::string_view span = t_.substr(i_, end - i_);
    // Without a backslash the bytes between the quotes are the name itself, once control
    // characters, which JSON forbids in a string, are ruled out.
    if (span.find('\\') == std::string_view::npos) {
      key.assign(span.substr(1, span.size() - 2));
      for (unsigned char c : key)
        if (c < 0x20) return fail();
    } else {
      try {
        key = Json::parse(span.begin(), span.end()).get<std::string>();
      } catch (const std::exception&) {
        return fail();
      }
    }
    i_ = end;
    skip_ws();
    if (i_ >= t_.size() || t_[i_] != ':') return fail();
    ++i_;
    skip_ws();
    // The handler needs the key before the value starts, as the key decides the value's role.
    sax_.key(key);
    return true;
  }

  // The members of an object at `depth` (1: the file's, 2: a raw map's,
  // 3: a participant's), then its end.
  template <typename Member>
  bool object_of(Member member) {
    ++i_;  // '{'
    // The number of members is not known beforehand, which the JSON reader's interface expresses
    // as -1.
    sax_.start_object(static_cast<std::size_t>(-1));
    skip_ws();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      sax_.end_object();
      return true;
    }
    for (;;) {
      // The callback reads one name and its value and leaves i_ behind them, or has called fail()
      // already. A comma right before the closing brace fails too, because name() then finds no
      // quote.
      if (!member()) return false;
      skip_ws();
      if (i_ >= t_.size()) return fail();
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] != '}') return fail();
      ++i_;
      sax_.end_object();
      return true;
    }
  }

  bool members() {
    return object_of([this] {
      // Noted before name() moves on to the value, so that the raw name can be looked at
      // afterwards.
      std::size_t at = i_;
      if (!name()) return false;
      std::string_view key = key_at(at);
      // A raw map that is no object goes through general_value, whose events let the handler note
      // its kind.
      if ((key == "rawSessions" || key == "thoraxRawSessions") && i_ < t_.size() && t_[i_] == '{')
        return object_of([this] { return name() && participant(); });
      return general_value();
    });
  }

  // The name's text as it stands between its quotes (escaped names never
  // match the raw maps' plain names).
  std::string_view key_at(std::size_t at) {
    while (at < t_.size() && t_[at] != '"') ++at;
    std::size_t end = text::value_end(t_, at);
    return t_.substr(at + 1, end - at - 2);
  }

  bool participant() {
    // A participant of another shape is not refused here; it is passed on so that the outline can
    // record it. The same goes for a session that is no array.
    if (i_ >= t_.size() || t_[i_] != '{') return general_value();
    return object_of([this] { return name() && session(); });
  }

  bool session() {
    if (i_ >= t_.size() || t_[i_] != '[') return general_value();
    ++i_;
    sax_.start_array(static_cast<std::size_t>(-1));
    skip_ws();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      sax_.end_array();
      return true;
    }
    for (;;) {
      skip_ws();
      std::size_t end = text::value_end(t_, i_);
      if (end == std::string_view::npos) return fail();
      // sample_to_raw may have appended part of a sample before it answered false, so the buffer
      // starts empty each time and is used only on true.
      encoded_.clear();
      bool usable = false;
      if (text::sample_to_raw(t_.substr(i_, end - i_), encoded_, usable)) {
        // No start or end events are sent for this sample: the handler stands in the session's
        // frame, where put_sample takes it whole.
        sax_.put_sample(encoded_, usable);
        i_ = end;
      } else if (!general_value()) {
        return false;
      }
      file_.done_up_to(i_);
      if (progress_) progress_(i_, t_.size());
      skip_ws();
      if (i_ >= t_.size()) return fail();
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] != ']') return fail();
      ++i_;
      sax_.end_array();
      return true;
    }
  }

  std::string_view t_;
  BackupSax& sax_;
  MappedFile& file_;
  const Progress& progress_;
  std::size_t i_ = 0;
  Outcome failed_ = Outcome::invalid;
  std::string encoded_;
};

}  // namespace

BackupRead read_backup(const RawContext& ctx, const std::string& path, const Progress& progress) {
  BackupRead out;
  // A discarded value stands for a member the file does not have, which sets it apart from one
  // that is null.
  out.schema = out.data = out.integrity = OrderedJson(OrderedJson::value_t::discarded);
  FileSystem& fs = ctx.fs;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.read_error = "无法读取文件：" + os_error_text(errno);
    return out;
  }
  std::uint64_t total = 0;
  // An empty file, or one whose end cannot be found, leaves the size at 0; it is then not mapped
  // but read through the buffer.
  if (off_t end = ::lseek(fd, 0, SEEK_END); end > 0) total = static_cast<std::uint64_t>(end);
  ::lseek(fd, 0, SEEK_SET);
  if (progress) progress(0, total);

  // The staged trees, beside the live roots.
  std::string parent;
  {
    auto data = ctx.data_dir();
    if (data) {
      parent = *data;
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    }
    // A data folder that cannot be found or made does not stop the reading: the document is still
    // checked and answered, while the empty UUID keeps the handler from staging anything.
    if (!data) {
      out.stage_error.emplace("无法确定颈部训练数据目录：" + data.error(), data.error());
    } else if (auto made = fs.create_dirs(parent); !made) {
      out.stage_error.emplace("无法创建颈部训练数据目录：" + made.error(), made.error());
    } else {
      recover_raw_dirs(ctx);
      out.uuid = random_uuid(fs);
      // Paired with the release in discard_staged_raw_sessions, so a read that answers a UUID must
      // be followed by a restore or a discard.
      hold_restore_dirs(out.uuid);
    }
  }
  BackupSax sax(ctx, out, parent);
  if (!out.uuid.empty()) {
    std::string head = parent + "/zuzu-raw.restore-" + out.uuid;
    std::string chest = parent + "/thorax-raw.restore-" + out.uuid;
    sax.set_dirs(head, chest);
    // stage_failed removes both trees, so a head folder that was made before the chest folder
    // failed goes as well.
    if (auto r = fs.create_dir(head); !r) sax.stage_failed(r.error(), "", true);
    else if (auto c = fs.create_dir(chest); !c) sax.stage_failed(c.error(), "", true);
  }

  // The quick reader over the mapped file; the general one, through a
  // buffer, for a file that cannot be mapped or is not an object.
  bool general = true;
  MappedFile mapped(fd, static_cast<std::size_t>(total));
  if (mapped.mapped()) {
    // The whole file is checked for UTF-8 before the first event, so that nothing is staged from a
    // text that fails it.
    std::string_view text = mapped.text();
    bool utf8 = true;
    constexpr std::size_t chunk = 16u << 20;
    for (std::size_t a = 0; a < text.size() && utf8;) {
      std::size_t b = std::min(text.size(), a + chunk);
      while (b < text.size() && b > a && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
      utf8 = text::is_utf8(text.substr(a, b - a));
      mapped.done_up_to(b);
      a = b;
    }
    mapped.release_all();
    if (!utf8) {
      out.read_error = "无法读取文件：文件不是有效的 UTF-8 文本";
      general = false;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
      // A byte order mark makes the text invalid JSON, as it does on the general way through
      // `buf.bom`.
      out.json = false;
      general = false;
    } else {
      QuickBackupReader reader(text, sax, mapped, progress);
      const auto outcome = reader.read();
      // `general` is answered only before the first event, so the handler is still fresh for the
      // general reader. An invalid text is not tried again, because the handler has already taken
      // in part of it.
      if (outcome != QuickBackupReader::Outcome::general) {
        general = false;
        out.json = outcome == QuickBackupReader::Outcome::valid && !sax.failed_depth;
      }
    }
  }
  if (general) {
    ::lseek(fd, 0, SEEK_SET);
    CheckedFileBuf buf(fd, total, progress);
    std::istream in(&buf);
    bool parsed = false;
    try {
      parsed = Json::sax_parse(in, &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
      parsed = false;
    }
    // The parser stops at its first error; the rest is read so that a failed read or a bad byte
    // further on is still found and reported in place of a plain JSON fault.
    buf.drain();
    out.json = parsed && !buf.bom && !sax.failed_depth;
    if (buf.error) out.read_error = "无法读取文件：" + *buf.error;
    else if (!buf.utf8_ok()) out.read_error = "无法读取文件：文件不是有效的 UTF-8 文本";
  }
  ::close(fd);
  if (progress) progress(total, total);
  // What was staged from a file that could not be read whole or is not valid goes at once, and the
  // empty UUID leaves nothing to restore.
  if (out.read_error || !out.json) {
    discard_staged_raw_sessions(ctx, out.uuid);
    out.uuid.clear();
    return out;
  }
  sax.finish();
  return out;
}

// Weighs the errors in a fixed order: nothing staged, a bad head name, a bad chest name if the
// chest sessions are wanted, then a failure to stage. Whatever the result, the staged trees are
// discarded at the end, so one read can be restored only once.
Result<void> restore_staged_raw_sessions(const RawContext& ctx, const BackupRead& staged, bool with_thorax) {
  Result<void> done;
  // With a stage error the UUID may be empty too, but that error says more; this text is for a
  // read that has neither.
  if (staged.uuid.empty() && !staged.stage_error) {
    done = make_error("没有待恢复的原始数据");
  } else if (staged.head_id_error) {
    done = make_error(*staged.head_id_error);
  } else if (with_thorax && staged.chest_id_error) {
    done = make_error(*staged.chest_id_error);
  } else if (staged.stage_error) {
    done = make_error(with_thorax ? staged.stage_error->second : staged.stage_error->first);
  } else if (with_thorax) {
    done = exchange_staged_roots(ctx, staged.uuid);
  } else {
    done = exchange_staged_head(ctx, staged.uuid);
  }
  discard_staged_raw_sessions(ctx, staged.uuid);
  return done;
}

void discard_staged_raw_sessions(const RawContext& ctx, const std::string& uuid) {
  // Lets callers discard without first asking whether anything was staged.
  if (uuid.empty()) return;
  auto data = ctx.data_dir();
  if (data) {
    std::string parent = *data;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    for (const char* root : {"zuzu-raw", "thorax-raw"}) {
      std::string dir = parent + "/" + root + ".restore-" + uuid;
      if (ctx.fs.exists(dir)) (void)ctx.fs.remove_all(dir);
    }
  }
  // Reached also when the data folder cannot be found, so that the hold on this UUID does not
  // outlast the call.
  release_restore_dirs(uuid);
}

}  // namespace velmora::raw
