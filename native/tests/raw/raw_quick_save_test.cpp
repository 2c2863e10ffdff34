// A long save read by the host's quick reader must leave exactly the file,
// and give exactly the answer or error, that the general path gives.
#include "app/Commands.h"
#include "common/JsonText.h"
#include "host/Core.h"
#include "../host/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class QuickSave : public ::testing::Test {
 protected:
  QuickSave() : home("velmora-quick-save") {
    ::setenv("XDG_DATA_HOME", (home.dir() / "data").c_str(), 1);
    host::Context context;
    context.config.identifier = "com.korvane.velmora";
    core = std::make_shared<host::Core>(std::move(context));
    app = host::AppHandle(core);
  }

  // The command's answer (or error) for `text`, through the quick reader
  // when `quick`, else through the JSON tree, as the bridge hands them on.
  std::string save(const std::string& text, bool quick) {
    host::Invocation::Request request{1, "save_zuzu_raw_session"};
    if (quick) {
      auto kept = std::make_shared<std::string>();
      kept->reserve(text.size() + quickjson::padding());
      kept->assign(text);
      auto object = quickjson::QuickObject::parse(*kept);
      if (!object) return "quick reader declined";
      request.quick_args = std::make_shared<const quickjson::QuickObject>(std::move(*object));
      request.args_text = std::move(kept);
    } else {
      request.args = host::Json::parse(text);
    }
    host::Invocation call(app, std::move(request));
    auto result = app::save_zuzu_raw_session(call);
    call.reject_text("done");  // the test answers nothing to a page
    return result ? "ok " + result->dump() : "error " + result.error();
  }

  std::string file(const std::string& account, const std::string& session) {
    std::ifstream in(home.data() / "zuzu-raw" / account / (session + ".json"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  TempDir home;
  std::shared_ptr<host::Core> core;
  host::AppHandle app;
};

TEST_F(QuickSave, SameFileAndAnswerAsTheGeneralPath) {
  // Keys out of order, a duplicate, floats in the page's shortest form,
  // integers, text with escapes and CJK, nested objects and arrays; a
  // recording short enough to be encoded in one piece and one long enough
  // to be encoded in pieces beside the file's writes.
  for (int count : {2000, 9000}) {
    SCOPED_TRACE(count);
    std::string samples = "[";
    for (int i = 0; i < count; ++i) {
      if (i) samples += ',';
      samples += R"({"timestamp":)" + std::to_string(1734567890123LL + i * 10) + R"(,"yaw":)" +
                 std::to_string(-30.0 + i * 0.0301) + R"(,"pitch":1e-7,"roll":-0.0,"roll":)" + std::to_string(i % 7) +
                 R"(,"quaternion":{"z":0.1,"w":0.995,"x":-0.0123456789,"y":5e-324},"note":"颈\n\"部\"\u0001","flags":[true,null,false]})";
    }
    samples += "]";
    const std::string text = R"({"sessionId":"s-1","samples":)" + samples + R"(,"accountId":"acc_1"})";
    ASSERT_EQ(save(text, false), "ok \"zuzu-raw/acc_1/s-1.json\"");
    const std::string general = file("acc_1", "s-1");
    fs::remove(home.data() / "zuzu-raw" / "acc_1" / "s-1.json");
    ASSERT_EQ(save(text, true), "ok \"zuzu-raw/acc_1/s-1.json\"");
    EXPECT_EQ(file("acc_1", "s-1"), general);
    EXPECT_EQ(general, host::Json::parse(samples).dump());
  }
}

TEST_F(QuickSave, BadArgumentsGiveTheGeneralPathsErrors) {
  const char* cases[] = {
      R"({"accountId":"a","sessionId":7,"samples":[]})",         // mistyped id
      R"({"accountId":"a","samples":[]})",                        // missing id
      R"({"accountId":"a","sessionId":"s"})",                     // missing samples
      R"({"accountId":"a","sessionId":"s","samples":{"x":1}})",   // samples not a list
      R"({"accountId":"../x","sessionId":"s","samples":[1]})",    // an id that is no plain name
      R"({"accountId":"a","sessionId":"s/..","samples":[1]})",
  };
  for (const char* text : cases) {
    const std::string general = save(text, false);
    const std::string quick = save(text, true);
    if (quick == "quick reader declined") continue;  // the bridge decodes these the general way
    EXPECT_EQ(quick, general) << text;
    EXPECT_EQ(general.rfind("error ", 0), 0u) << text << ": " << general;
  }
  // And the tree a command asks for is the one the text holds.
  std::string text = R"({"accountId":"a","sessionId":"s","samples":[{"b":1,"a":2}]})";
  host::Invocation::Request request{1, "x"};
  auto kept = std::make_shared<std::string>(text);
  request.args_text = kept;
  host::Invocation call(app, std::move(request));
  EXPECT_EQ(call.args(), host::Json::parse(text));
  call.reject_text("done");
}

// A save handed over with rows that lacks its account, or names it
// wrongly, is refused with the general path's error before its list is
// ever made a tree.
TEST_F(QuickSave, ASmallArgumentIsCheckedBeforeTheListBecomesATree) {
  const char* cases[] = {
      R"({"sessionId":"s","samples":[]})",
      R"({"accountId":7,"sessionId":"s","samples":[]})",
      R"({"accountId":"a","sessionId":["s"],"samples":[]})",
      R"({"accountId":"a","samples":[]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto rows = quickjson::Rows::read(R"([["a",null]])", 3, {1, 2, 3}, {}, "[]", velmora::kJsonMaxDepth, 1);
    ASSERT_TRUE(rows);
    host::Json general_args = host::Json::parse(text);
    general_args["samples"] = host::Json::parse(R"([{"a":1},{"a":2},{"a":3}])");
    const std::string general = save(general_args.dump(), false);
    ASSERT_EQ(general.rfind("error ", 0), 0u) << general;

    host::Invocation::Request request{1, "save_zuzu_raw_session"};
    auto kept = std::make_shared<std::string>();
    kept->reserve(std::strlen(text) + quickjson::padding());
    kept->assign(text);
    auto object = quickjson::QuickObject::parse(*kept, "samples", *rows);
    ASSERT_TRUE(object);
    request.quick_args = std::make_shared<const quickjson::QuickObject>(std::move(*object));
    request.args_text = std::move(kept);
    bool built = false;
    request.complete_args = [&built](host::Json&) { built = true; };
    host::Invocation call(app, std::move(request));
    auto result = app::save_zuzu_raw_session(call);
    call.reject_text("done");
    EXPECT_EQ(result ? "ok" : "error " + result.error(), general);
    EXPECT_FALSE(built);
  }
}

}  // namespace
}  // namespace velmora::testing
