#include "raw/RawSessions.h"

#include "common/JsonText.h"
#include "raw/RawPaths.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace velmora::raw {

const RawDeviceTexts& raw_device_texts(RawDevice device) {
  static const RawDeviceTexts zuzu{"zuzu-raw",
                                "无法确定颈部训练数据目录：",
                                "颈部训练原始数据格式无效",
                                "无法读取颈部训练原始数据：",
                                "颈部训练原始数据已损坏：",
                                "颈部训练原始数据格式无效",
                                "颈部训练原始数据标识无效",
                                "颈部训练数据目录无效",
                                "无法创建颈部训练数据目录：",
                                "无法编码颈部训练原始数据：",
                                "无法写入颈部训练原始数据：",
                                "无法保存颈部训练原始数据：",
                                "颈部训练原始数据已保存，但可能尚未安全写入磁盘："};
  static const RawDeviceTexts thorax{"thorax-raw",
                                  "无法确定胸口训练数据目录：",
                                  "胸口原始姿态数据格式无效",
                                  "无法读取胸口原始数据：",
                                  "胸口原始数据已损坏：",
                                  "胸口原始数据格式无效",
                                  "胸口训练原始数据标识无效",
                                  "胸口训练数据目录无效",
                                  "无法创建胸口训练数据目录：",
                                  "无法编码胸口训练原始数据：",
                                  "无法写入胸口训练原始数据：",
                                  "无法保存胸口训练原始数据：",
                                  "胸口训练原始数据已保存，但可能尚未安全写入磁盘："};
  return device == RawDevice::zuzu ? zuzu : thorax;
}

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The session id of a listing entry, or nothing when the entry is not a
// session file: the extension must be exactly "json" and both parts valid
// text. A name that is only a dot and "json" has no extension at all.
std::optional<std::string_view> session_file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (name.substr(dot + 1) != "json") return std::nullopt;
  auto stem = name.substr(0, dot);
  if (!valid_utf8(stem)) return std::nullopt;
  return stem;
}

}  // namespace


Result<std::string> raw_root_dir(const RawContext& ctx, RawDevice device) {
  auto data = raw_data_dir(ctx);
  if (!data) return make_error(std::string(raw_device_texts(device).root_unresolved) + data.error());
  return *data + "/" + raw_device_texts(device).root;
}

Result<void> validate_raw_id(std::string_view id, RawDevice device, std::size_t max_bytes) {
  const char* bad = raw_device_texts(device).bad_id;
  if (id.empty() || id.size() > max_bytes) return make_error(bad);
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!ok) return make_error(bad);
  }
  return {};
}

Result<std::string> raw_session_path(const std::string& root, std::string_view account, std::string_view session,
                                     RawDevice device) {
  if (auto r = validate_raw_id(account, device, kMaxRawAccountIdBytes); !r) return make_error(r.error());
  if (auto r = validate_raw_id(session, device); !r) return make_error(r.error());
  std::string path = root;
  path += '/';
  path += account;
  path += '/';
  path += session;
  path += ".json";
  return path;
}

Result<std::string> encode_raw_json(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return make_error(json_error_message(e));
  }
}

template <typename J>
Result<J> parse_raw_json(std::string_view text) {
  if (auto problem = json_text_problem(text)) return make_error(*problem);
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return make_error(json_error_message(e));
  }
}

std::string raw_reference(RawDevice device, std::string_view account, std::string_view session) {
  std::string ref = raw_device_texts(device).root;
  ref += '/';
  ref += account;
  ref += '/';
  ref += session;
  ref += ".json";
  return ref;
}

std::string random_uuid(FileSystem& fs) {
  auto b = fs.random16();
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(out, 36);
}

bool is_raw_session_map(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& [account, sessions] : value.items()) {
    if (!sessions.is_object()) return false;
  }
  return true;
}

namespace {

// The staged write; `value` is encoded once the folder exists (or taken as
// already encoded, or handed over in pieces by `pieces`).
Result<void> write_atomic(FileSystem& fs, const std::string& target, const Json* value, std::string_view encoded,
                          const EncodedPieces* pieces, bool sync_folder, RawDevice device) {
  const RawDeviceTexts& t = raw_device_texts(device);
  // 1. The folder is the target's parent.
  std::string folder = parent_of(target);
  if (folder.empty()) return make_error(t.dir_invalid);
  // 2. The folder and its missing ancestors.
  auto created = fs.create_dirs(folder);
  if (!created) return make_error(t.dir_not_created + created.error());
  // 3. The staged sibling: the extension "json" becomes "json.staged".
  std::string staged = target;
  auto slash = staged.rfind('/');
  auto dot = staged.rfind('.');
  if (dot != std::string::npos && dot > slash + 1) staged.erase(dot);
  staged += ".json.staged";
  // 4. Encode.
  Result<std::string> bytes = std::string();
  if (value) {
    bytes = encode_raw_json(*value);
    if (!bytes) return make_error(t.not_encoded + bytes.error());
    encoded = *bytes;
  }
  // 5. Write and flush the staged file. A write that goes no further takes
  //    its staged file with it: the target is untouched and nothing is left
  //    beside it.
  auto fd = fs.create_file(staged);
  if (!fd) return make_error(t.not_written + fd.error());
  auto give_up = [&](std::string text) -> Result<void> {
    (void)fs.remove_file(staged);
    return make_error(std::move(text));
  };
  Result<void> wrote;
  if (pieces) {
    // A piece the producer could not make is its own error, as it gave it.
    Result<void> failed_write;
    Result<void> produced = (*pieces)([&](std::string_view piece) -> Result<void> {
      failed_write = fs.write(*fd, piece);
      return failed_write;
    });
    if (!produced) {
      (void)fs.close(*fd);
      if (!failed_write) return give_up(t.not_written + failed_write.error());
      return give_up(produced.error());
    }
  } else {
    wrote = fs.write(*fd, encoded);
  }
  if (wrote) wrote = fs.sync(*fd);
  auto closed = fs.close(*fd);
  if (wrote) wrote = closed;
  if (!wrote) return give_up(t.not_written + wrote.error());
  // 6. Move it over the target, then make the move durable. Once moved, the
  //    new content is what the target holds: a failed flush is not success,
  //    but it is no failure to save either. The answer says the data may not
  //    be safely on disk; saving again is harmless.
  if (auto r = fs.rename(staged, target); !r) return give_up(t.not_saved + r.error());
  if (sync_folder) {
    if (auto r = fs.sync_dir(folder); !r) return make_error(t.not_on_disk + r.error());
    // Folders made by this write exist only once their own entries are
    // flushed in the folder above them.
    for (auto it = created->rbegin(); it != created->rend(); ++it) {
      if (auto r = fs.sync_dir(parent_of(*it)); !r) return make_error(t.not_on_disk + r.error());
    }
  }
  return {};
}

}  // namespace

Result<void> write_json_atomic(FileSystem& fs, const std::string& target, const Json& value, bool sync_folder,
                               RawDevice device) {
  return write_atomic(fs, target, &value, {}, nullptr, sync_folder, device);
}

Result<void> write_encoded_atomic(FileSystem& fs, const std::string& target, std::string_view bytes,
                                  bool sync_folder, RawDevice device) {
  return write_atomic(fs, target, nullptr, bytes, nullptr, sync_folder, device);
}

namespace {

// A save: the session's file under the device's root, written by `write`.
template <typename Write>
Result<std::string> save_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                 std::string_view session, Write write) {
  auto root = raw_root_dir(ctx, device);
  if (!root) return make_error(root.error());
  // Both ids are known to be good before anything under the data folder
  // is touched.
  auto target = raw_session_path(*root, account, session, device);
  if (!target) return make_error(target.error());
  recover_raw_dirs(ctx);
  if (auto r = live_roots_stay(ctx); !r) return make_error(raw_device_texts(device).not_saved + r.error());
  if (auto r = write(*target); !r) return make_error(r.error());
  return raw_reference(device, account, session);
}

}  // namespace

Result<std::string> save_raw_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                     std::string_view session, const Json& samples) {
  if (!samples.is_array()) return make_error(raw_device_texts(device).save_not_array);
  return save_session(ctx, device, account, session,
                      [&](const std::string& target) { return write_json_atomic(ctx.fs, target, samples, true, device); });
}

Result<std::string> save_encoded_raw_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                             std::string_view session, std::string_view samples_bytes) {
  if (samples_bytes.empty() || samples_bytes.front() != '[') return make_error(raw_device_texts(device).save_not_array);
  return save_session(ctx, device, account, session,
                      [&](const std::string& target) {
                        return write_encoded_atomic(ctx.fs, target, samples_bytes, true, device);
                      });
}

Result<std::string> save_streamed_raw_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                              std::string_view session, const EncodedPieces& pieces) {
  return save_session(ctx, device, account, session, [&](const std::string& target) {
    return write_atomic(ctx.fs, target, nullptr, {}, &pieces, true, device);
  });
}

namespace {

// Line and column (bytes from the line's start, from 1) of byte `at`.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return {line, at - start + 1};
}

std::string at_place(std::size_t line, std::size_t column) {
  return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列";
}

// Reads the text through without building anything: the first value's kind
// and the reader's first error.
struct CheckingReader : nlohmann::json_sax<Json> {
  bool first = true;
  bool array = false;
  std::optional<std::size_t> error_at;
  bool at_end = false;
  void value() { first = false; }
  bool null() override { return value(), true; }
  bool boolean(bool) override { return value(), true; }
  bool number_integer(number_integer_t) override { return value(), true; }
  bool number_unsigned(number_unsigned_t) override { return value(), true; }
  bool number_float(number_float_t, const string_t&) override { return value(), true; }
  bool string(string_t&) override { return value(), true; }
  bool binary(binary_t&) override { return value(), true; }
  bool start_object(std::size_t) override { return value(), true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override {
    if (first) array = true;
    return value(), true;
  }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception&) override {
    // The reader counts the byte it stopped at, from 1; at the end of the
    // text it has read nothing more.
    error_at = position > 0 ? position - 1 : 0;
    at_end = last_token.empty() || last_token == "<end of input>";
    return false;
  }
};

}  // namespace

std::optional<std::string> raw_json_problem(std::string_view text, bool* array) {
  if (array) *array = false;
  if (auto fault = json_text_fault(text)) {
    return at_place(fault->line, fault->column) +
           (fault->kind == JsonTextFault::Kind::nul ? "含有空字符"
                                                    : "嵌套超过 " + std::to_string(kJsonMaxDepth) + " 层");
  }
  CheckingReader reader;
  bool read = false;
  try {
    read = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) {
    if (!reader.error_at) return std::string("不是有效的 JSON 内容");
    if (reader.at_end || *reader.error_at >= text.size()) {
      auto [line, column] = line_and_column(text, text.size());
      return at_place(line, column) + "内容意外结束";
    }
    auto [line, column] = line_and_column(text, *reader.error_at);
    return at_place(line, column) + "不是有效的 JSON 内容";
  }
  if (array) *array = reader.array;
  return std::nullopt;
}

namespace {

// The session's file, checked: the text and whether it holds an array.
Result<std::string> read_checked_session(const RawContext& ctx, RawDevice device, std::string_view account,
                                         std::string_view session) {
  const auto& t = raw_device_texts(device);
  auto root = raw_root_dir(ctx, device);
  if (!root) return make_error(root.error());
  auto path = raw_session_path(*root, account, session, device);
  if (!path) return make_error(path.error());
  recover_raw_dirs(ctx);
  // Raw files are written staged and renamed into place: a file that is
  // missing was never written, one that is there and fails to read is
  // damaged (or the disk or a right fails), never a save cut short.
  auto text = ctx.fs.read_file(*path);
  if (!text) {
    const std::string& kind = text.error_kind();
    const bool own = kind == error_kind::not_found || kind == error_kind::exiting;
    return make_error(t.read_failed + text.error(), own ? kind : error_kind::unreadable);
  }
  bool array = false;
  if (auto problem = raw_json_problem(*text, &array))
    return make_error(t.read_corrupt + *problem, error_kind::unreadable);
  if (!array) return make_error(t.read_not_array, error_kind::unreadable);
  return std::move(*text);
}

// White space the file may have around its value is left out of an answer.
std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Appends without growing `out` by more than it needs twice over.
void append_grown(std::string& out, std::string_view piece) {
  if (out.size() + piece.size() > out.capacity()) out.reserve(std::max(out.size() + piece.size(), 2 * out.capacity()));
  out.append(piece);
}

void append_key(std::string& out, std::string_view key) {
  // Ids are letters, digits, "_" and "-": nothing to escape.
  out += '"';
  out.append(key);
  out += '"';
}

}  // namespace

template <typename J>
Result<J> read_raw_session(const RawContext& ctx, RawDevice device, std::string_view account, std::string_view session) {
  auto text = read_checked_session(ctx, device, account, session);
  if (!text) return text.failure();
  return J::parse(text->begin(), text->end());
}

Result<std::string> read_raw_session_text(const RawContext& ctx, RawDevice device, std::string_view account,
                                          std::string_view session) {
  auto text = read_checked_session(ctx, device, account, session);
  if (!text) return text;
  const std::string_view value = trimmed(*text);
  if (value.size() == text->size()) return text;
  return std::string(value);
}

Result<std::string> read_raw_sessions_piece(const RawContext& ctx, const std::vector<std::string>& accounts,
                                            const std::optional<RawSessionKey>& after, std::size_t piece_bytes) {
  auto root = raw_root_dir(ctx, RawDevice::zuzu);
  if (!root) return make_error(root.error());
  recover_raw_dirs(ctx);
  for (const auto& account : accounts) {
    if (auto r = validate_raw_id(account, RawDevice::zuzu, kMaxRawAccountIdBytes); !r) return make_error(r.error());
  }
  // Each account once, in the order first given; a piece goes on after the
  // session it ended with.
  std::vector<std::string_view> order;
  for (const auto& account : accounts) {
    if (std::find(order.begin(), order.end(), account) == order.end()) order.emplace_back(account);
  }
  std::size_t first = 0;
  if (after) {
    auto at = std::find(order.begin(), order.end(), after->account);
    if (at == order.end()) return make_error("颈部训练原始数据的分段位置无效");
    first = static_cast<std::size_t>(at - order.begin());
  }
  std::string out = "{\"sessions\":{";
  std::size_t taken = 0;
  std::optional<RawSessionKey> next;
  bool first_account = true;
  for (std::size_t a = first; a < order.size() && !next; ++a) {
    const std::string_view account = order[a];
    std::string folder = *root + "/" + std::string(account);
    std::vector<std::string> stems;
    if (ctx.fs.exists(folder)) {
      auto entries = ctx.fs.list_dir(folder);
      if (!entries) return make_error("无法读取颈部训练数据：" + entries.error());
      for (const auto& entry : *entries) {
        if (auto stem = session_file_stem(entry.name)) stems.emplace_back(*stem);
      }
      // In the ids' byte order, which no file made, saved again or removed
      // between two pieces changes (the folder's own order may), as the
      // export reads them.
      std::sort(stems.begin(), stems.end());
      for (const auto& stem : stems) {
        if (auto r = validate_raw_id(stem); !r) return make_error(r.error());
      }
    }
    // A piece goes on after the session it ended with, which must still be
    // there.
    std::size_t s = 0;
    if (after && a == first && !after->session.empty()) {
      auto at = std::lower_bound(stems.begin(), stems.end(), after->session);
      if (at == stems.end() || *at != after->session) return make_error("颈部训练原始数据在分段读取时发生了变化，请重试");
      s = static_cast<std::size_t>(at - stems.begin()) + 1;
    }
    if (!first_account) out += ',';
    first_account = false;
    append_key(out, account);
    out += ":{";
    for (bool first_session = true; s < stems.size(); ++s) {
      // A piece holds at least one session and ends once it is long enough.
      if (taken > 0 && out.size() >= piece_bytes) {
        // An empty session goes on from the account's first one.
        next = RawSessionKey{std::string(account), s == 0 ? std::string() : stems[s - 1]};
        break;
      }
      auto text = ctx.fs.read_file(folder + "/" + stems[s] + ".json");
      if (!text) return make_error("无法读取颈部训练数据：" + text.error());
      if (auto problem = raw_json_problem(*text)) return make_error(std::string("颈部训练原始数据已损坏：") + *problem);
      if (!first_session) out += ',';
      first_session = false;
      append_key(out, stems[s]);
      out += ':';
      append_grown(out, trimmed(*text));
      ++taken;
    }
    out += '}';
  }
  out += "},\"next\":";
  if (next) {
    out += '[';
    append_key(out, next->account);
    out += ',';
    append_key(out, next->session);
    out += ']';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

template <typename J>
Result<J> read_raw_sessions(const RawContext& ctx, const std::vector<std::string>& accounts) {
  J result = J::object();
  std::optional<RawSessionKey> after;
  for (;;) {
    auto piece = read_raw_sessions_piece(ctx, accounts, after);
    if (!piece) return make_error(piece.error());
    J value = J::parse(*piece);
    for (auto& [account, sessions] : value["sessions"].items()) {
      J& into = result[account];
      if (!into.is_object()) into = J::object();
      for (auto& [session, samples] : sessions.items()) into[session] = std::move(samples);
    }
    if (value["next"].is_null()) return result;
    after = RawSessionKey{value["next"][0].template get<std::string>(), value["next"][1].template get<std::string>()};
  }
}

template Result<nlohmann::json> parse_raw_json(std::string_view);
template Result<nlohmann::ordered_json> parse_raw_json(std::string_view);
template Result<nlohmann::json> read_raw_session(const RawContext&, RawDevice, std::string_view, std::string_view);
template Result<nlohmann::ordered_json> read_raw_session(const RawContext&, RawDevice, std::string_view,
                                                         std::string_view);
template Result<nlohmann::json> read_raw_sessions(const RawContext&, const std::vector<std::string>&);
template Result<nlohmann::ordered_json> read_raw_sessions(const RawContext&, const std::vector<std::string>&);

}  // namespace velmora::raw
