// The export writer: the backup file written from the raw-session files one
// session at a time into its staged sibling, and moved over the chosen file
// once the page's checks have passed.
#include "raw/RawBackup.h"

#include "common/JsonText.h"
#include "raw/BackupForms.h"
#include "raw/BackupText.h"
#include "raw/OwnedStaging.h"
#include "raw/PieceFile.h"
#include "raw/RawPaths.h"

#include <algorithm>
#include <map>
#include <set>

namespace velmora::raw {

namespace {

// Appends one recording's JSON text to out in the page's form at the given level and fills in
// outline. The quick conversion is tried first; when it declines, the text is parsed and written
// element by element. On an error the part already written stays in out, so a caller has to give
// up the whole file, as write_backup does by recording the error and abandoning it.
Result<void> emit_session_text(const std::string& text, int level, std::string& out, SessionOutline& outline,
                               const std::function<Result<void>()>& spill) {
  // The plain form of every recording without a tree; anything else the
  // general way below.
  const std::size_t mark = out.size();
  // Tried on a copy, so that a declined attempt leaves the caller's outline as it was.
  SessionOutline quick = outline;
  if (text::session_to_page(text, level, out, quick)) {
    outline = quick;
    return spill();
  }
  // Cuts off whatever the declined attempt appended. The offset still holds because nothing has
  // been spilled since it was taken.
  out.resize(mark);
  if (auto problem = json_text_problem(text)) return make_error(*problem);
  bool top_array = false;
  std::uint64_t count = 0;
  bool usable = true;
  Result<void> spilled;
  // Writes one element of the top-level array. At level 3 the first is preceded by "[" and a line
  // break, later ones by a comma and a line break, and each is indented by 8 spaces; the closing
  // bracket further down gets 6.
  auto element = [&](const OrderedJson& value) {
    out += count == 0 ? "[\n" : ",\n";
    indent(out, level + 1);
    append_js_json(out, value, level + 1);
    // One unusable sample makes the whole recording unusable; an empty array stays usable.
    usable = usable && is_usable_sample(value);
    ++count;
    if (spilled) spilled = spill();
  };
  // Lets a long array be written while holding only one element's tree at a time: each finished
  // element arrives at depth 1, is written, and is dropped from the result by returning false.
  OrderedJson::parser_callback_t cb = [&](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    using E = OrderedJson::parse_event_t;
    // The array's start is reported before its elements, so the flag is set in time. Without it
    // the depth 1 members of a top-level object would be taken for samples and lost from rest.
    if (depth == 0 && event == E::array_start) {
      top_array = true;
      return true;
    }
    if (top_array && depth == 1 && (event == E::value || event == E::object_end || event == E::array_end)) {
      element(parsed);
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
  // The callback cannot stop the parse for a failed spill, so the failure is kept and answered
  // here.
  if (!spilled) return spilled;
  if (top_array) {
    // The opening bracket is written with the first element, so an empty array needs both brackets
    // here.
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
    // Any other JSON value was kept whole in rest. It is no error here: the neck sessions accept
    // it, while the chest loop refuses it by outline.array.
    append_js_json(out, rest, level);
    outline.array = false;
  }
  return spill();
}

// Gives the file name without its ending: "a.b.json" yields "a.b". A bare ".json" is refused, as
// its stem would be empty, and so is "a.JSON", as the case must match.
bool is_session_stem(std::string_view name, std::string& stem) {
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
  // A staged name of this export's own, recorded in the data folder so that
  // whatever a kill leaves goes at the next start.
  auto owned = own_staged_file(ctx, request.target);
  const std::string staged = owned ? *owned : std::string();
  // Gives the staged name back on every way out unless kept is set. It is declared before file, so
  // file is destroyed first.
  struct Disown {
    const RawContext& ctx;
    const std::string& staged;
    bool kept = false;
    ~Disown() {
      if (!staged.empty() && !kept) disown_staged_file(ctx, staged);
    }
  } disown{ctx, staged};
  PieceFile file(fs, staged);
  bool writing = true;
  // Keeps the first write error and turns writing off, but does not end the export: the sessions
  // are still read, so their errors and outlines are reported too.
  auto write_failed = [&](const std::string& error) {
    if (!result.write_error) result.write_error = "无法写入文件：" + error;
    if (writing) file.abandon();
    writing = false;
  };
  // Answers success even after a failed write, so emit_session_text reports only problems of the
  // recording itself. With writing off, the buffer is emptied so that it does not grow with every
  // session.
  auto spill = [&]() -> Result<void> {
    if (!writing) {
      file.buffer().clear();
      return {};
    }
    if (auto r = file.spill(); !r) write_failed(r.error());
    return {};
  };
  if (!owned) {
    result.write_error = owned.error();  // it names the data folder, not the chosen one
    write_failed({});
  } else if (auto r = file.open(); !r) write_failed(r.error());

  const std::string& head = request.head_text;
  // The head must end with a line break and a closing brace, because exactly these two bytes are
  // cut off to add more members. The three-byte text of an empty object is refused, as the comma
  // added below would directly follow its opening brace.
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
  // The requested accounts without repeats, in order of first appearance: b, a, b becomes b, a.
  std::vector<std::string> accounts;
  {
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
  // The position is the number of files listed before the error, so those files are still read and
  // an error in one of them takes precedence.
  std::optional<std::pair<std::size_t, std::string>> list_error;  // (position in read order, text)
  std::size_t position = 0;
  // The read order of each file, kept because the writing loop below visits the files in another
  // order.
  std::map<std::pair<std::size_t, std::string>, std::size_t> positions;
  // The breaks in the inner loop leave only that loop; the test of list_error here is what keeps
  // further accounts from being listed.
  for (std::size_t a = 0; a < accounts.size() && !list_error; ++a) {
    if (auto r = validate_raw_id(accounts[a], RawDevice::zuzu, kMaxRawAccountIdBytes); !r) {
      list_error.emplace(position, r.error());
      break;
    }
    std::string folder = *root + "/" + accounts[a];
    // An account without a folder is not an error; it is written below with an empty object.
    if (!fs.exists(folder)) continue;
    auto entries = fs.list_dir(folder);
    if (!entries) {
      list_error.emplace(position, "无法读取颈部训练数据：" + entries.error());
      break;
    }
    // In the ids' byte order, as the bulk read gives them.
    std::vector<std::string> stems;
    for (const auto& entry : *entries) {
      std::string stem;
      if (is_session_stem(entry.name, stem)) stems.push_back(std::move(stem));
    }
    std::sort(stems.begin(), stems.end());
    for (const auto& stem : stems) {
      if (auto r = validate_raw_id(stem); !r) {
        list_error.emplace(position, r.error());
        break;
      }
      positions[{a, stem}] = position++;
      listed[a].push_back(Item{a, stem, folder + "/" + stem + ".json"});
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
  // The smallest position wins, whatever order the errors are found in. For files "10" and "9" the
  // byte order gives positions 0 and 1, but "9" is written first; if both are unreadable, the
  // error of "9" is noted and then replaced by that of "10".
  auto note_read_error = [&](std::size_t at, std::string text) {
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
      // Only files after the known error are skipped; an earlier one may still hold the error to
      // report. The gap this leaves in the text does not matter, since a read error abandons the
      // file below.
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
  // Tested only after all accounts, when no earlier error can turn up. The chest sessions are then
  // not read at all.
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
      // The index offered is that of the entry about to be added; for a known account emplace
      // keeps the old one. The list (b,1), (a,2), (b,3) gives accounts b, a, with b holding
      // session 1 at position 0 and session 3 at position 2.
      auto [it, fresh] = account_at.emplace(a, chest_accounts.size());
      if (fresh) {
        chest_accounts.push_back(a);
        chest_sessions.emplace_back();
      }
      if (seen.insert({a, s}).second) chest_sessions[it->second].emplace_back(s, i);
    }
  }
  // A failure here is noted only once a session needs the folder, so an export without chest
  // sessions still succeeds.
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
        // The text was valid JSON, but a chest recording has to be an array.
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

  // Counts the sessions of the outlines, so the two raw counts below describe the maps just
  // written, while the other two come from the request.
  auto count = [](const MapOutline& m) {
    std::uint64_t n = 0;
    for (const auto& p : m.participants) n += p.sessions.size();
    return n;
  };
  // The last brace replaces the one cut from the head text and closes the document.
  out += ",\n  \"integrity\": {\n    \"participantCount\": " + std::to_string(request.participant_count) +
         ",\n    \"sessionCount\": " + std::to_string(request.session_count) +
         ",\n    \"rawSessionCount\": " + std::to_string(count(result.head)) +
         ",\n    \"thoraxRawSessionCount\": " + std::to_string(count(result.chest)) + "\n  }\n}";
  // A failed close turns writing off, so the staged name is handed out below only for a file that
  // was closed without error.
  if (writing) {
    if (auto r = file.close(); !r) write_failed(r.error());
  }
  if (writing) {
    result.staged = staged;
    // From here the staged file is the caller's, to be moved or removed with finish_backup.
    disown.kept = true;
  }
  return result;
}

// Ends an export: without keep the staged file is removed, otherwise it is moved to target. A
// failed move also removes it, so the export has to be run again.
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

}  // namespace velmora::raw
