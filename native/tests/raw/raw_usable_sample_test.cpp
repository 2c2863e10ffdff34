// One table of samples, each with whether it is usable, shared with the
// page's tests: the host's check, the quick readers of the export and the
// restore, and both whole paths through a backup must give every sample the
// page's verdict.
#include "raw/BackupText.h"
#include "raw/RawBackup.h"

#include "RawFolderFixture.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::raw {
namespace {

using namespace velmora::raw::testing;

struct SampleCase {
  std::string name;
  std::string text;
  bool usable;
  bool parses;  // false: a number past a double's range, which the host's reader refuses
};

const std::vector<SampleCase>& sample_cases() {
  static const std::vector<SampleCase> cases = [] {
    std::vector<SampleCase> out;
    auto table = Json::parse(read_text(VELMORA_USABLE_SAMPLES));
    for (const auto& c : table.at("cases")) {
      out.push_back({c.at("case"), c.at("text"), c.at("usable"), c.value("hostParses", true)});
    }
    return out;
  }();
  return cases;
}

// The text as the page indents it: a line break and indentation after every
// opening bracket and comma, a space after every colon (outside strings).
std::string spaced(const std::string& text, int level) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out += c;
    if (in_string) {
      if (c == '\\') out += text[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == ':') out += ' ';
    else if (c == '{' || c == '[' || c == ',') out += "\n" + std::string(static_cast<std::size_t>(level) * 2, ' ');
  }
  return out;
}

// Appended, not "c" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
std::string session_id(std::size_t i) { return std::string("c").append(std::to_string(i)); }

// The cases whose text the host reads (`parses`) or refuses.
std::vector<std::size_t> cases_where(bool parses) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < sample_cases().size(); ++i) {
    if (sample_cases()[i].parses == parses) out.push_back(i);
  }
  return out;
}

TEST(UsableSample, TheHostsCheckGivesThePagesVerdict) {
  for (const auto& c : sample_cases()) {
    SCOPED_TRACE(c.name);
    if (!c.parses) {
      ASSERT_FALSE(c.usable);
      EXPECT_THROW(Json::parse(c.text), Json::exception);
      EXPECT_THROW(OrderedJson::parse(c.text), Json::exception);
      continue;
    }
    EXPECT_EQ(is_usable_sample(Json::parse(c.text)), c.usable);
    EXPECT_EQ(is_usable_sample(OrderedJson::parse(c.text)), c.usable);
  }
}

TEST(UsableSample, TheQuickReadersGiveThePagesVerdictOrLeaveTheSampleToTheCheck) {
  // The table's first sample is the plain form every recording has: both
  // readers take it, so that the table reaches them.
  ASSERT_FALSE(sample_cases().empty());
  std::string out;
  bool usable = false;
  SessionOutline plain;
  ASSERT_TRUE(text::sample_to_raw(sample_cases().front().text, out, usable));
  ASSERT_TRUE(text::session_to_page("[" + sample_cases().front().text + "]", 2, out, plain));
  for (const auto& c : sample_cases()) {
    SCOPED_TRACE(c.name);
    // The restore's reader: a sample in the page's form, compact or indented.
    for (const std::string& text : {c.text, spaced(c.text, 3)}) {
      std::string raw;
      bool usable = !c.usable;
      if (text::sample_to_raw(text, raw, usable)) {
        EXPECT_EQ(usable, c.usable) << text;
      }
    }
    // The export's reader: a raw file of the sample.
    std::string page;
    SessionOutline outline;
    if (text::session_to_page("[" + c.text + "]", 2, page, outline)) {
      EXPECT_EQ(outline.length, 1u);
      EXPECT_EQ(outline.usable, c.usable);
    }
  }
}

struct UsableSampleFolder : RawFolderFixture {
  // A backup file whose head sessions each hold a plain sample and then the
  // sample of one case, so that only the case decides.
  std::string backup_of(const std::vector<std::size_t>& cases, bool indented) {
    std::string text = R"({"schema":"velmora-backup-v2","data":{},"rawSessions":{"p1":{)";
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const auto& sample = sample_cases()[cases[k]].text;
      text += (k ? ",\"" : "\"") + session_id(cases[k]) + "\":[" + sample_cases().front().text + "," +
              (indented ? spaced(sample, 4) : sample) + "]";
    }
    text += R"(}},"thoraxRawSessions":{},"integrity":{}})";
    const std::string path = tmp / "chosen.json";
    write_text(path, text);
    return path;
  }
  // The raw files of the same sessions, and an export of them.
  BackupExportResult export_of(const std::vector<std::size_t>& cases) {
    std::filesystem::remove_all(head);
    for (std::size_t i : cases) {
      write_text(head + "/p1/" + session_id(i) + ".json", "[" + sample_cases().front().text + "," + sample_cases()[i].text + "]");
    }
    BackupExport request{tmp / "backup.json", "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, cases.size(), {"p1"}, {}};
    return write_backup(ctx, request);
  }
};

TEST_F(UsableSampleFolder, ARestoreOutlinesEachSessionWithThePagesVerdict) {
  const auto cases = cases_where(true);
  for (bool indented : {false, true}) {
    SCOPED_TRACE(indented ? "indented as the page writes it" : "compact");
    auto read = read_backup(ctx, backup_of(cases, indented));
    ASSERT_TRUE(read.json);
    ASSERT_EQ(read.head.participants.size(), 1u);
    const auto& sessions = read.head.participants[0].sessions;
    ASSERT_EQ(sessions.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(sample_cases()[cases[k]].name);
      EXPECT_EQ(sessions[k].id, session_id(cases[k]));
      EXPECT_EQ(sessions[k].length, 2u);
      EXPECT_EQ(sessions[k].usable, sample_cases()[cases[k]].usable);
    }
    discard_staged_raw_sessions(ctx, read);
  }
  // A number past a double's range refuses the whole file, and nothing is held.
  for (std::size_t i : cases_where(false)) {
    SCOPED_TRACE(sample_cases()[i].name);
    auto read = read_backup(ctx, backup_of({i}, true));
    EXPECT_FALSE(read.json);
    EXPECT_TRUE(read.uuid.empty());
    EXPECT_TRUE(names_containing(data, ".restore-").empty());
  }
}

TEST_F(UsableSampleFolder, AnExportOutlinesEachSessionWithThePagesVerdict) {
  const auto cases = cases_where(true);
  auto written = export_of(cases);
  ASSERT_FALSE(written.head_error) << *written.head_error;
  ASSERT_EQ(written.head.participants.size(), 1u);
  const auto& sessions = written.head.participants[0].sessions;
  ASSERT_EQ(sessions.size(), cases.size());
  for (const auto& s : sessions) {
    const std::size_t i = std::stoul(s.id.substr(1));
    ASSERT_LT(i, sample_cases().size());
    SCOPED_TRACE(sample_cases()[i].name);
    EXPECT_EQ(s.length, 2u);
    EXPECT_EQ(s.usable, sample_cases()[i].usable);
  }
  ASSERT_TRUE(finish_backup(fs, written.staged, tmp / "backup.json", false));
  // A raw file with a number past a double's range is refused as damaged.
  for (std::size_t i : cases_where(false)) {
    SCOPED_TRACE(sample_cases()[i].name);
    auto refused = export_of({i});
    EXPECT_TRUE(refused.head_error);
    EXPECT_TRUE(refused.staged.empty());
  }
}

}  // namespace
}  // namespace velmora::raw
