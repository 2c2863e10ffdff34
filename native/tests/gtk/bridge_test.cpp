// The injected bridge script, run in a JavaScriptCore context with a fake
// message handler, against the native side of the wire format: argument
// encoding with byte arrays, replies, and delivery through _dispatch.
#include <gtest/gtest.h>
#include <jsc/jsc.h>


#include "host/gtk/Bridge.h"
#include "common/JsonText.h"
#include "quickjson/QuickJson.h"

using namespace velmora::host::gtk;
using Json = nlohmann::json;

namespace {

// A context with `window`, a handler that records each message and answers
// with the next reply from `replies` (a JS array the test fills), and the
// bridge injected.
class BridgeContext {
 public:
  BridgeContext() : ctx_(jsc_context_new()) {
    eval(R"js(
      var window = globalThis;
      var sent = [];
      var replies = [];
      var delivered = [];
      window.webkit = { messageHandlers: { velmora: { postMessage(m) {
        sent.push(m);
        const r = replies.shift();
        return r instanceof Error ? Promise.reject(r) : Promise.resolve(r);
      } } } };
      var console = { error(e) { delivered.push("error:" + e); } };
    )js");
    eval(kBridgeScript);
  }
  ~BridgeContext() { g_object_unref(ctx_); }

  std::string eval(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* e = jsc_context_get_exception(ctx_)) {
      ADD_FAILURE() << jsc_exception_get_message(e) << " in " << code.substr(0, 80);
      jsc_context_clear_exception(ctx_);
    }
    char* s = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
    std::string out = s ? s : "undefined";
    g_free(s);
    g_object_unref(v);
    return out;
  }
  Json json(const std::string& code) { return Json::parse(eval(code)); }

 private:
  JSCContext* ctx_;
};

}  // namespace

TEST(BridgeScript, InstallsOneFrozenHostObject) {
  BridgeContext js;
  EXPECT_EQ(js.eval("typeof window.__velmoraHost.invoke"), "\"function\"");
  js.eval("window.__velmoraHost = null; try { window.__velmoraHost.invoke = null; } catch (e) {}");
  EXPECT_EQ(js.eval("typeof window.__velmoraHost.invoke"), "\"function\"");
}

TEST(BridgeScript, ArgumentsCrossAsJsonTextWithBytesBeside) {
  BridgeContext js;
  js.eval(R"js(
    replies.push("1null");
    const big = new Uint8Array(70000).map((_, i) => (i * 7) & 255);
    window.__velmoraHost.invoke("plugin:fs|write_file",
      { path: "/tmp/a.pdf", data: big, nested: [{ small: new Uint8Array([0, 255]) }],
        channel: { toJSON() { return { __channel: 9 }; } } });
  )js");
  const Json message = js.json("sent[0]");
  EXPECT_EQ(message["cmd"], "plugin:fs|write_file");
  Json args = Json::parse(message["args"].get<std::string>());
  EXPECT_EQ(args["data"], (Json{{"__velmoraBytes", 0}}));
  EXPECT_EQ(args["channel"], (Json{{"__channel", 9}}));
  std::vector<Json::binary_t> arrays;
  for (const auto& b : message["bytes"]) {
    auto decoded = decode_base64(b.get<std::string>());
    ASSERT_TRUE(decoded);
    arrays.emplace_back(*decoded);
  }
  ASSERT_TRUE(restore_bytes(args, arrays));
  ASSERT_TRUE(args["data"].is_binary());
  ASSERT_EQ(args["data"].get_binary().size(), 70000u);
  for (std::size_t i = 0; i < 70000; i += 997) EXPECT_EQ(args["data"].get_binary()[i], (i * 7) & 255);
  EXPECT_EQ(args["nested"][0]["small"].get_binary(), (std::vector<std::uint8_t>{0, 255}));
  // Plain arguments cross as one text: the name, a line break, the same
  // argument text; a name holding a line break still goes as an object.
  js.eval(R"js(
    replies.push("1null", "1null");
    window.__velmoraHost.invoke("save_zuzu_raw_session",
      { accountId: "a", samples: [{ yaw: 1.5, nested: { list: [1, "二", null, true] } }] });
    window.__velmoraHost.invoke("odd\nname", { a: 1 });
  )js");
  const Json plain = js.json("sent[1]");
  ASSERT_TRUE(plain.is_string());
  const std::string plain_text = plain.get<std::string>();
  const auto call = split_text_call(plain_text);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "save_zuzu_raw_session");
  EXPECT_EQ(call->args, R"({"accountId":"a","samples":[{"yaw":1.5,"nested":{"list":[1,"二",null,true]}}]})");
  const Json odd = js.json("sent[2]");
  EXPECT_EQ(odd["cmd"], "odd\nname");
  EXPECT_EQ(odd["args"], R"({"a":1})");
  EXPECT_EQ(odd["bytes"], Json::array());
}

TEST(BridgeScript, ALongTextCrossesInPiecesThatJoinToIt) {
  BridgeContext js;
  // Over two pieces, with a surrogate pair across the first piece boundary.
  EXPECT_NE(std::string(kBridgeScript).find(std::to_string(kTextPieceUnits)), std::string::npos);
  js.eval(R"js(
    var results = [];
    const units = )js" + std::to_string(kTextPieceUnits) + R"js(;
    // {"t":" is 6 units: the emoji's first half is the piece's last unit.
    var long = { t: "x".repeat(units - 7) + "😀" + "y".repeat(units + 100) };
    replies.push("", "", "1\"done\"");
    window.__velmoraHost.invoke("save_zuzu_raw_session", long).then((v) => results.push(v));
  )js");
  const Json sent = js.json("sent.map((m) => ({ cmd: m.cmd, call: m.call, index: m.index, last: m.last, length: m.part.length }))");
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i]["cmd"], "save_zuzu_raw_session");
    EXPECT_EQ(sent[i]["call"], sent[0]["call"]);
    EXPECT_EQ(sent[i]["index"], i);
    EXPECT_EQ(sent[i]["last"], i == 2);
  }
  EXPECT_EQ(sent[0]["length"], kTextPieceUnits - 1);  // the pair stays whole in the next piece
  EXPECT_EQ(js.eval("sent.map((m) => m.part).join('') === JSON.stringify(long)"), "true");
  EXPECT_EQ(js.json("results"), Json::parse(R"(["done"])"));
  // A refused piece is the call's answer; a short text goes as one message.
  js.eval(R"js(
    sent.length = 0;
    replies.push("0\"桥接消息格式无效\"", "", "");
    window.__velmoraHost.invoke("save_zuzu_raw_session", long).catch((e) => results.push("refused: " + e));
    replies.push("1null");
    window.__velmoraHost.invoke("save_zuzu_raw_session", { t: "x".repeat(units) });
  )js");
  EXPECT_EQ(js.json("results"), Json::parse(R"(["done", "refused: 桥接消息格式无效"])"));
  EXPECT_EQ(js.eval("typeof sent[3]"), "\"string\"");
}

TEST(BridgeScript, ARecordingIsWrittenInPiecesThatJoinToItsText) {
  BridgeContext js;
  // Members JSON.stringify leaves out or writes as null, nested values,
  // text that needs escapes and CJK, holes and undefined in the list, lists
  // on both sides of the long one.
  js.eval(R"js(
    var results = [];
    const samples = [];
    for (let i = 0; i < 30000; ++i)
      samples.push(i % 997 === 5 ? undefined : { i, yaw: i * 0.37 - 90, note: i % 5 ? "颈\"\n" : "😀", nested: { q: [1.5e-7, null, true] } });
    delete samples[7];
    var recording = { accountId: "a", skipped: undefined, fn() {}, before: [1, 2], samples, after: { x: [undefined] }, n: -0 };
    replies.push(...new Array(100).fill(""));
    window.__velmoraHost.invoke("save_zuzu_raw_session", recording).then((v) => results.push(v));
  )js");
  const Json sent = js.json("sent.map((m) => ({ call: m.call, index: m.index, last: m.last }))");
  ASSERT_GE(sent.size(), 3u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["call"], sent[0]["call"]);
    EXPECT_EQ(sent[i]["index"], i);
    EXPECT_EQ(sent[i]["last"], i + 1 == sent.size());
  }
  EXPECT_EQ(js.eval("sent.map((m) => m.part).join('') === JSON.stringify(recording)"), "true");
  // A value JSON.stringify refuses ends the call with a text cut short and
  // the page's own error.
  js.eval(R"js(
    sent.length = 0;
    recording.samples[20000] = { big: 1n };
    window.__velmoraHost.invoke("save_zuzu_raw_session", recording).catch((e) => results.push(typeof e));
  )js");
  EXPECT_EQ(js.eval("sent[sent.length - 1].last && sent[sent.length - 1].part === ''"), "true");
  EXPECT_EQ(js.json("results"), Json::parse(R"(["string"])"));
}

TEST(TextPieces, JoinsInOrderAndRefusesAnythingElse) {
  TextPieces pieces;
  std::string command;
  std::shared_ptr<std::string> text;
  velmora::quickjson::Layout layout;
  using Step = TextPieces::Step;
  EXPECT_EQ(pieces.add("main", 1, 0, false, "c", "ab", command, text, layout), Step::More);
  EXPECT_EQ(pieces.add("other", 1, 0, true, "d", "x", command, text, layout), Step::Whole);  // windows apart
  EXPECT_EQ(command, "d");
  EXPECT_EQ(*text, "x");
  EXPECT_EQ(pieces.add("main", 1, 1, false, "c", "cd", command, text, layout), Step::More);
  EXPECT_EQ(pieces.add("main", 1, 2, true, "c", "e", command, text, layout), Step::Whole);
  EXPECT_EQ(command, "c");
  EXPECT_EQ(*text, "abcde");
  EXPECT_GE(text->capacity(), text->size() + velmora::quickjson::padding());
  EXPECT_EQ(pieces.open_calls(), 0u);
  // The layout handed out is the one of the pieces joined, read as they came
  // (cut anywhere: inside a key, a string, an escape, a number).
  const std::string object = R"({"id":"a\"b","samples":[{"s":"]\\","v":[1.5,-2]},3,"x,y"],"n":{"k":[]}})";
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{9}, std::size_t{29}, std::size_t{35}, object.size() - 1}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(pieces.add("main", 9, 0, false, "c", object.substr(0, cut), command, text, layout), Step::More);
    ASSERT_EQ(pieces.add("main", 9, 1, true, "c", object.substr(cut), command, text, layout), Step::Whole);
    EXPECT_EQ(layout.size(), object.size());
    auto quick = velmora::quickjson::QuickObject::parse(*text, std::move(layout));
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->string_member("id"), "a\"b");
    EXPECT_EQ(quick->dump_member("samples"), Json::parse(object)["samples"].dump());
  }

  struct Case {
    const char* what;
    std::int64_t index;
    const char* command;
  } refused[] = {
      {"a piece skipped", 2, "c"},
      {"another command", 1, "x"},
      {"past the most pieces", kMaxTextPieces, "c"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(pieces.add("main", 2, 0, false, "c", "a", command, text, layout), Step::More);
    EXPECT_EQ(pieces.add("main", 2, c.index, false, c.command, "b", command, text, layout), Step::Refused);
    // The call is gone: its next piece is refused too.
    EXPECT_EQ(pieces.add("main", 2, 1, true, "c", "b", command, text, layout), Step::Refused);
    EXPECT_EQ(pieces.open_calls(), 0u);
  }
  // A piece of a call that never started, and a new document's drop.
  EXPECT_EQ(pieces.add("main", 3, 1, true, "c", "b", command, text, layout), Step::Refused);
  ASSERT_EQ(pieces.add("main", 4, 0, false, "c", "a", command, text, layout), Step::More);
  ASSERT_EQ(pieces.add("other", 4, 0, false, "c", "a", command, text, layout), Step::More);
  pieces.drop("main");
  EXPECT_EQ(pieces.open_calls(), 1u);
  EXPECT_EQ(pieces.add("main", 4, 1, true, "c", "b", command, text, layout), Step::Refused);
}

TEST(TextCall, SplitsAtTheFirstLineBreak) {
  struct Case {
    std::string_view message;
    bool ok;
    std::string_view command, args;
  };
  const Case cases[] = {
      {"zuzu_imu_status\n{}", true, "zuzu_imu_status", "{}"},
      {"c\n{\"text\":\"a\\nb\"}", true, "c", "{\"text\":\"a\\nb\"}"},
      {"c\n{}\n", true, "c", "{}\n"},
      {"\n{}", true, "", "{}"},
      {"no break", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto call = split_text_call(c.message);
    ASSERT_EQ(call.has_value(), c.ok) << c.message;
    if (!call) continue;
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args, c.args);
  }
}

// The argument text of a call: an object, or a refusal that says why and
// stays short whatever the page sent.
TEST(CallArgs, RefusalsNameTheCauseAndStayShort) {
  const std::string big(4 << 20, 'x');
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const std::string malformed = "命令 save_zuzu_raw_session 的参数 args 无效：不是 JSON 对象：parse error at line ";
  struct Case {
    std::string command;
    std::string text;
    std::string error;  // start of the refusal; empty: taken
    std::string cause = "";
  } cases[] = {
      {"save_zuzu_raw_session", R"({"accountId":"p"})", ""},
      {"save_zuzu_raw_session", "{\"v\":" + nested + "}",
       malformed + "1, column 517: syntax error while parsing value - nesting deeper than 512 levels"},
      {"save_zuzu_raw_session", std::string("{}\0{}", 5), malformed + "1, column 3: ", "NUL character"},
      {"save_zuzu_raw_session", "{\"a\":\n\"" + big + "\x01\"}", malformed + "2, column ", "control character"},
      {"save_zuzu_raw_session", "{\"a\":1,}", malformed + "1, column 8: ", "object key"},
      {"save_zuzu_raw_session", "[1]", "命令 save_zuzu_raw_session 的参数 args 无效：不是 JSON 对象"},
      {"save_zuzu_raw_session", "\"" + big + "\"", "命令 save_zuzu_raw_session 的参数 args 无效：不是 JSON 对象"},
      // A command name of any size is quoted by its start only.
      {big, "[", "命令 " + std::string(velmora::kQuoteMaxBytes, 'x') + "… 的参数 args 无效：不是 JSON 对象：", "end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto args = parse_call_args(c.command, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(args) << args.error();
      EXPECT_TRUE(args->is_object());
      continue;
    }
    ASSERT_FALSE(args);
    if (c.cause.empty()) EXPECT_EQ(args.error(), c.error);
    else EXPECT_EQ(args.error().rfind(c.error, 0), 0u) << args.error();
    EXPECT_NE(args.error().find(c.cause), std::string::npos) << args.error();
    EXPECT_LT(args.error().size(), 1024u);
    // The refusal crosses as a JSON string.
    EXPECT_NO_THROW(Json(args.error()).dump());
  }
}

TEST(BridgeScript, RepliesResolveOrRejectWithTheirValues) {
  BridgeContext js;
  js.eval(R"js(
    var results = [];
    const record = (p) => p.then((v) => results.push(["ok", v]), (e) => results.push(["err", e]));
    for (const r of ["1{\"a\":[1,2]}", "1", "0\"设备未连接\"", "0{\"code\":3}", "", 42, new Error("gone")]) replies.push(r);
    for (let i = 0; i < 7; i++) record(window.__velmoraHost.invoke("c" + i, {}));
  )js");
  const Json results = js.json("results.map((r) => [r[0], r[1] instanceof Error ? 'Error' : r[1]])");
  EXPECT_EQ(results, Json::parse(R"([["ok",{"a":[1,2]}],["ok",null],["err","设备未连接"],["err",{"code":3}],
                                     ["err","桌面端接口返回了无效的应答"],["err","桌面端接口返回了无效的应答"],
                                     ["err","Error"]])"));
  EXPECT_EQ(reply_text(true, "{\"a\":1}"), "1{\"a\":1}");
  EXPECT_EQ(reply_text(false, "\"x\""), "0\"x\"");
}

TEST(BridgeScript, DispatchDeliversInOrderAndNeverRunsPayloadsAsCode) {
  BridgeContext js;
  js.eval(R"js(
    var a = window.__velmoraHost.registerCallback((m) => delivered.push(m));
    var b = window.__velmoraHost.registerCallback((m) => delivered.push("b"));
    var pwned = false;
  )js");
  const std::string tricky = R"({"event":"zuzu-imu-pose","id":1,"payload":{"s":"\"); pwned = true; (\"","t":"</script> \u2028"}})";
  std::string script = dispatch_script(1, tricky) + dispatch_script(1, "[1]") + dispatch_script(2, "{}");
  script += dispatch_script(1, "\"); pwned = true; (\"") + dispatch_script(1, "}); pwned = true; ({");
  script += dispatch_script(77, "{}");
  js.eval(script);
  js.eval("window.__velmoraHost.unregisterCallback(b);" + dispatch_script(2, "{}"));
  EXPECT_EQ(js.eval("pwned"), "false");
  const Json delivered = js.json("delivered.map((d) => typeof d === 'string' ? d.slice(0, 6) : d)");
  ASSERT_EQ(delivered.size(), 5u);
  EXPECT_EQ(delivered[0], Json::parse(tricky));
  EXPECT_EQ(delivered[1], Json::parse("[1]"));
  EXPECT_EQ(delivered[2], "b");
  EXPECT_EQ(delivered[3], "); pwn");  // a JSON string arrives as data
  EXPECT_EQ(delivered[4], "error:");  // not JSON: reported, not evaluated
}

TEST(Base64, DecodesStandardPaddedTextOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"AA==", std::string(1, '\0')},
      {"/w==", std::string("\xff")},
      {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"5L2g5aW9", std::string("你好")},
      {"YWJ", std::nullopt},
      {"YW=j", std::nullopt},
      {"Y===", std::nullopt},
      {"YW==YWJj", std::nullopt},
      {"YWJ-", std::nullopt},
      {"YWJ\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

TEST(RestoreBytes, ReplacesMarkersAndRefusesDanglingOnes) {
  const std::vector<Json::binary_t> arrays{Json::binary_t(std::vector<std::uint8_t>{1, 2, 3})};
  Json ok = Json::parse(R"({"a":{"__velmoraBytes":0},"b":[{"__velmoraBytes":0}],"c":{"__velmoraBytes":0,"x":1}})");
  ASSERT_TRUE(restore_bytes(ok, arrays));
  EXPECT_TRUE(ok["a"].is_binary());
  EXPECT_TRUE(ok["b"][0].is_binary());
  EXPECT_TRUE(ok["c"].is_object());  // an object that merely has the key stays as it is
  for (const char* bad : {R"({"a":{"__velmoraBytes":1}})", R"({"a":{"__velmoraBytes":-1}})",
                          R"({"a":{"__velmoraBytes":"0"}})", R"([{"__velmoraBytes":0.5}])"}) {
    Json v = Json::parse(bad);
    EXPECT_FALSE(restore_bytes(v, arrays)) << bad;
  }
}
