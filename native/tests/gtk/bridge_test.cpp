// The injected bridge script, run in a JavaScriptCore context with a fake
// message handler, against the native side of the wire format: argument
// encoding with byte arrays, replies, and delivery through _dispatch.
#include <gtest/gtest.h>
#include <jsc/jsc.h>


#include "host/gtk/Bridge.h"
#include "host/Host.h"
#include "common/JsonText.h"
#include "quickjson/QuickJson.h"

using namespace velmora::host::gtk;
using Json = nlohmann::json;

namespace {

// The JSON of what `code` evaluates to in `ctx` ("undefined" for nothing); an exception fails the test.
std::string eval_js(JSCContext* ctx, const std::string& code) {
  JSCValue* v = jsc_context_evaluate(ctx, code.c_str(), static_cast<gssize>(code.size()));
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    ADD_FAILURE() << jsc_exception_get_message(e) << " in " << code.substr(0, 80);
    jsc_context_clear_exception(ctx);
  }
  char* s = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
  std::string out = s ? s : "undefined";
  g_free(s);
  g_object_unref(v);
  return out;
}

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
      // Rows wait for the test's answer (later.shift()(reply)); a last piece
      // of text gets lastReply when it is set.
      var later = [];
      var lastReply = null;
      window.webkit = { messageHandlers: { velmora: { postMessage(m) {
        sent.push(m);
        if (m && m.rows !== undefined) return new Promise((resolve) => later.push(resolve));
        if (m && m.last === true && lastReply !== null) return Promise.resolve(lastReply);
        const r = replies.shift();
        return r instanceof Error ? Promise.reject(r) : Promise.resolve(r);
      } } } };
      var console = { error(e) { delivered.push("error:" + e); } };
    )js");
    eval(kBridgeScript);
  }
  ~BridgeContext() { g_object_unref(ctx_); }

  std::string eval(const std::string& code) { return eval_js(ctx_, code); }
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
    if (c.cause.empty()) {
      EXPECT_EQ(args.error(), c.error);
    } else {
      EXPECT_EQ(args.error().rfind(c.error, 0), 0u) << args.error();
    }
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

namespace {

// The rows of a call's messages (numbers ahead in pieces, then the rest) as
// the host reads them, and the object they stand in.
std::optional<velmora::quickjson::QuickObject> read_rows_messages(const Json& messages, std::string& padded,
                                                                  velmora::quickjson::RowsRefusal* refusal = nullptr) {
  RowsPieces pieces;
  const Json& message = messages.back();
  std::vector<double> before;
  if (messages.size() > 1) {
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
      const Json& m = messages[i];
      if (!pieces.add("main", m.at("call"), m.at("index"), m.at("cmd").get<std::string>(),
                      m.at("numbers").get<std::string>()))
        return std::nullopt;
    }
    auto numbers = pieces.take("main", message.at("call"), message.at("index"), message.at("cmd").get<std::string>());
    if (!numbers) return std::nullopt;
    before = std::move(*numbers);
  }
  const Json& rows = message.at("rows");
  auto decoded = decode_rows(rows.at("count").get<double>(), rows.at("shape").get<std::string>(),
                             rows.at("numbers").get<std::string>(), rows.at("others").get<std::string>(),
                             rows.at("texts").get<std::string>(), std::move(before), refusal);
  if (!decoded) return std::nullopt;
  padded = message.at("args").get<std::string>();
  padded.reserve(padded.size() + velmora::quickjson::padding());
  return velmora::quickjson::QuickObject::parse(padded, rows.at("key").get<std::string>(), *decoded);
}

}  // namespace

// A recording of like objects crosses as rows, and the host's text of them
// is byte for byte the library's text of what JSON.stringify made: integers
// and doubles at every edge of their formats, values that are not numbers,
// members left out, keys to sort.
TEST(BridgeScript, ALongListOfLikeObjectsCrossesAsRowsWrittenAsItsText) {
  BridgeContext js;
  js.eval(R"js(
    var odd = [0, -0, 1, -1, 0.1, 1e-7, 1.5e-7, 1e-6, 5e-324, 2.2250738585072014e-308, 123.456, -1.5,
      1e16, 2 ** 53 - 1, 2 ** 53, 2 ** 53 + 2, -(2 ** 53) - 2, 2 ** 60, 2 ** 63, -(2 ** 63), -(2 ** 63) - 4096,
      2 ** 64 - 2048, 2 ** 64, 12345678901234567890, 1e20, -1e20, 9.999999999999999e20, 1e21, -1e21, 1.5e300,
      -1.7976931348623157e308, NaN, Infinity, -Infinity];
    var other = ["t\"é\n\\\u0001", null, true, false, undefined, [1, undefined, -0, NaN], { b: 1, a: [2, { d: 0, c: 1 }] },
      new Number(7), () => 1, "😀", "", 1e21];
    var samples = [];
    for (let i = 0; i < 30000; ++i)
      samples.push({ z: odd[i % odd.length], a: odd[(i * 7 + 3) % odd.length], "é": -i * 0.01, "10": i, "2": i % 3 ? "quaternion" : null,
        nested: { y: other[i % other.length], x: odd[(i + 5) % odd.length], deeper: {} }, B: other[(i * 5) % other.length] });
    var recording = { accountId: "a", samples, sessionId: "s", skipped: undefined };
    replies.push(...new Array(100).fill(""));
    window.__velmoraHost.invoke("save_zuzu_raw_session", recording);
    var text = JSON.stringify(recording);
  )js");
  // Its numbers go ahead in pieces of whole doubles.
  const Json messages = js.json("sent");
  ASSERT_GE(messages.size(), 3u);
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["index"], i);
    EXPECT_EQ(messages[i]["numbers"].get<std::string>().size(), kRowsPieceBytes / 3 * 4);
  }
  const Json& message = messages.back();
  ASSERT_TRUE(message.is_object() && message.contains("rows")) << message.dump().substr(0, 200);
  EXPECT_EQ(message["cmd"], "save_zuzu_raw_session");
  EXPECT_EQ(message["index"], messages.size() - 1);
  EXPECT_EQ(message["args"], R"({"accountId":"a","samples":[],"sessionId":"s"})");
  EXPECT_NE(std::string(kBridgeScript).find(std::to_string(kRowsPieceBytes)), std::string::npos);
  std::string padded;
  auto quick = read_rows_messages(messages, padded);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->rows_member(), "samples");
  EXPECT_EQ(quick->string_member("sessionId"), "s");
  const std::string text = js.json("text").get<std::string>();
  const std::string expected = Json::parse(text)["samples"].dump();
  const auto written = quick->dump_member("samples");
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), expected.size());
  EXPECT_TRUE(*written == expected);
  for (std::size_t at = 0; at < expected.size(); at += 4096) {
    if (written->compare(at, 4096, expected, at, 4096) != 0) {
      ADD_FAILURE() << "differ near " << written->substr(at, 300) << "\n" << expected.substr(at, 300);
      break;
    }
  }
  std::string pieces;
  ASSERT_TRUE(quick->dump_array_member("samples", [&](std::string_view piece) {
    pieces += piece;
    return true;
  }));
  EXPECT_TRUE(pieces == expected);
  // A sink that stops gets no further piece.
  int calls = 0;
  EXPECT_FALSE(quick->dump_array_member("samples", [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(BridgeScript, ListsThatAreNotAlikeCrossAsText) {
  struct Case {
    const char* what;
    const char* change;  // run on `samples` before the call
  } cases[] = {
      {"an item with another key", "samples[4000].extra = 1;"},
      {"an item's keys in another order", "samples[17] = { b: 1, a: 2, o: { x: 1 } };"},
      {"a number where the first item has an object", "samples[9].o = 3;"},
      {"an item that is no plain object", "samples[100] = new Map();"},
      {"a hole", "delete samples[5];"},
      {"a lone surrogate in a text", "samples[3].b = '\\ud800';"},
      {"a lone surrogate in a key", "samples.forEach((s) => { s['\\udc00'] = 1; });"},
      {"a second long list", "recording.more = samples.slice();"},
      // Found after pieces of numbers went ahead: the call's empty piece
      // ends them.
      {"an unlike item near the end of a long list",
       "for (let i = 5000; i < 80000; ++i) samples.push({ a: i, b: 'x', o: { x: i / 3 } }); samples[79000] = { a: 1 };"},
      // The host refuses rows that carry no numbers.
      {"items without leaves", "for (let i = 0; i < samples.length; ++i) samples[i] = { o: {} };"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeContext js;
    js.eval(std::string(R"js(
      var samples = [];
      for (let i = 0; i < 5000; ++i) samples.push({ a: i, b: "x", o: { x: i / 3 } });
      var recording = { accountId: "a", samples };
    )js") + c.change + R"js(
      replies.push(...new Array(200).fill(""));
      window.__velmoraHost.invoke("save_zuzu_raw_session", recording);
    )js");
    const Json ahead = js.json("sent.filter((m) => m.numbers !== undefined)");
    if (!ahead.empty()) {
      RowsPieces pieces;
      for (std::size_t i = 0; i + 1 < ahead.size(); ++i)
        EXPECT_TRUE(pieces.add("main", ahead[i]["call"], ahead[i]["index"], "save_zuzu_raw_session", ahead[i]["numbers"].get<std::string>()));
      EXPECT_EQ(ahead.back()["numbers"], "");
      EXPECT_FALSE(pieces.add("main", ahead.back()["call"], ahead.back()["index"], "save_zuzu_raw_session", ""));
      EXPECT_EQ(pieces.open_calls(), 0u);
    }
    EXPECT_EQ(js.eval("sent.filter((m) => m.numbers === undefined).every((m) => m.rows === undefined && typeof m.part === 'string')"), "true");
    EXPECT_EQ(js.eval("sent.filter((m) => m.numbers === undefined).map((m) => m.part).join('') === JSON.stringify(recording)"), "true");
  }
}

// What rows may build is the host's to count: the page sends a recording
// of like objects as rows whatever it stands for, and when the host refuses
// them as too large (here its own reading of the messages), the same call
// goes again as text and is answered as that text is. Nothing else is sent
// again.
TEST(BridgeScript, RowsTheHostRefusesAsTooLargeGoAgainAsText) {
  struct Case {
    const char* what;
    const char* samples;  // a function of i, for `count` items
    int count;
    bool as_rows;  // the host takes them as rows
  } cases[] = {
      // Ten empty objects and a left-out member in every item.
      {"8,000 items of ten empty objects", "tenEmpty", 8000, true},
      {"9,367 items of ten empty objects", "tenEmpty", 9367, true},
      {"20,000 items of ten empty objects", "tenEmpty", 20000, false},
      {"several members left out", "(i) => ({ a: i, b: undefined, o: { c: undefined, d: i / 3, e: {} }, f: undefined, g: 'x' })",
       20000, true},
      {"a long text in every item", "(i) => ({ a: i, b: note })", 5000, true},
      {"a short text of many values in every item", "(i) => ({ a: i, b: many })", 5000, false},
      // Refused once its numbers went ahead in pieces.
      {"objects nested deep around few numbers", "(i) => ({ a: i, b: 'x', o: { x: i, p: { q: { r: { s: { t: {} } } } } } })",
       80000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeContext js;
    js.eval(std::string(R"js(
      var note = "n".repeat(2000);
      var many = Array.from({ length: 200 }, () => ({}));
      var tenEmpty = (i) => ({ e0: {}, e1: {}, e2: {}, e3: {}, e4: {}, e5: {}, e6: {}, e7: {}, e8: {}, e9: {}, x: undefined });
      var make = )js") + c.samples + R"js(;
      var samples = Array.from({ length: )js" + std::to_string(c.count) + R"js( }, (_, i) => make(i));
      var recording = { accountId: "a", sessionId: "s", samples };
      var answer = null;
      replies.push(...new Array(300).fill(""));
      lastReply = '1"saved as text"';
      window.__velmoraHost.invoke("save_zuzu_raw_session", recording).then(
        (value) => { answer = ["resolved", value]; }, (error) => { answer = ["rejected", error]; });
    )js");
    const Json messages = js.json("sent");
    ASSERT_FALSE(messages.empty());
    ASSERT_TRUE(messages.back().contains("rows")) << messages.back().dump().substr(0, 200);
    std::string padded;
    velmora::quickjson::RowsRefusal refusal;
    refusal.kind = velmora::quickjson::RowsRefusal::Kind::Malformed;
    const bool read = read_rows_messages(messages, padded, &refusal).has_value();
    ASSERT_TRUE(read || refusal.kind == velmora::quickjson::RowsRefusal::Kind::TooLarge);
    EXPECT_EQ(read, c.as_rows);
    const std::string reply =
        read ? R"(1"saved as rows")"
             : refusal_reply(kRowsTooLargeCode,
                             velmora::host::argument_error("save_zuzu_raw_session", "samples", kRowsTooLarge));
    js.eval("later.shift()(" + Json(reply).dump() + ")");
    const Json after = js.json("sent").get<Json::array_t>();
    if (read) {
      EXPECT_EQ(after.size(), messages.size());
      EXPECT_EQ(js.json("answer"), Json::parse(R"(["resolved", "saved as rows"])"));
      continue;
    }
    // The text, in pieces after the rows, answered by its last piece.
    std::string text;
    for (std::size_t i = messages.size(); i < after.size(); ++i) {
      ASSERT_TRUE(after[i].contains("part")) << after[i].dump().substr(0, 200);
      text += after[i]["part"].get<std::string>();
    }
    EXPECT_EQ(text, js.json("JSON.stringify(recording)").get<std::string>());
    EXPECT_EQ(js.json("answer"), Json::parse(R"(["resolved", "saved as text"])"));
  }
  // The page resends on the host's code alone, whatever the text says (a
  // long command's name is quoted cut short); every other refusal is the
  // call's answer, its text what the page shows (with its code as its kind,
  // the refusal stands for its text).
  const std::string long_name = "plugin:" + std::string(300, 'x');
  const std::string cut = velmora::host::argument_error(velmora::quote_text(long_name), "samples", kRowsTooLarge);
  const struct {
    const char* what;
    std::string reply;
    bool resent;
    Json answer;  // when not resent
    std::string text = {};  // the answer as text, when not resent
  } replies[] = {
      {"rows too large, its text cut short", refusal_reply(kRowsTooLargeCode, cut), true, nullptr},
      {"rows too large, any text", refusal_reply(kRowsTooLargeCode, "任何文字"), true, nullptr},
      {"a command's error with the refusal's text", "0" + Json(cut).dump(), false, cut, cut},
      {"the message too large", refusal_reply(kMessageTooLargeCode, kMessageTooLarge), false,
       Json{{"kind", "message-too-large"}, {"message", kMessageTooLarge}}, kMessageTooLarge},
      {"a command's refusal of a kind", refusal_reply("full", "存储文件将超过大小上限"), false,
       Json{{"kind", "full"}, {"message", "存储文件将超过大小上限"}}, "存储文件将超过大小上限"},
      {"an unknown code", refusal_reply("other", "其他"), false, Json{{"kind", "other"}, {"message", "其他"}}, "其他"},
      {"a command's error", R"(0"命令 x 的参数 samples 无效：不是数组")", false, "命令 x 的参数 samples 无效：不是数组",
       "命令 x 的参数 samples 无效：不是数组"},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.what);
    BridgeContext js;
    js.eval("var name = " + Json(long_name).dump() + R"js(;
      var answer = null;
      var text = null;
      const samples = Array.from({ length: 5000 }, (_, i) => ({ a: i }));
      lastReply = '1"saved as text"';
      replies.push(...new Array(300).fill(""));
      window.__velmoraHost.invoke(name, { accountId: "a", sessionId: "s", samples }).then(
        (value) => { answer = ["resolved", value]; }, (error) => { answer = ["rejected", error]; text = String(error); });
    )js");
    js.eval("later.shift()(" + Json(r.reply).dump() + ")");
    if (r.resent) {
      EXPECT_GT(js.json("sent.length").get<int>(), 1);
      EXPECT_EQ(js.json("answer"), Json::parse(R"(["resolved", "saved as text"])"));
    } else {
      EXPECT_EQ(js.json("sent.length"), 1);
      EXPECT_EQ(js.json("answer"), Json::array({"rejected", r.answer}));
      EXPECT_EQ(js.json("text"), r.text);
    }
  }
}

// A call's bytes are held to the one limit as they come, its pieces and its
// numbers sent ahead alike; the refusal says so and the call is forgotten.
TEST(MessageLimit, PiecesPastItAreRefusedAndDropped) {
  TextPieces pieces;
  std::string command;
  std::shared_ptr<std::string> text;
  velmora::quickjson::Layout layout;
  using Step = TextPieces::Step;
  EXPECT_EQ(pieces.add("main", 1, 0, false, "c", "[1,", command, text, layout, 6), Step::More);
  EXPECT_EQ(pieces.add("main", 1, 1, false, "c", "2,", command, text, layout, 6), Step::More);
  EXPECT_EQ(pieces.add("main", 1, 2, true, "c", "3]", command, text, layout, 6), Step::TooLarge);
  EXPECT_EQ(pieces.open_calls(), 0u);
  // The call's later pieces find no call.
  EXPECT_EQ(pieces.add("main", 1, 3, true, "c", "]", command, text, layout, 6), Step::Refused);
  // Up to the limit, it is whole.
  EXPECT_EQ(pieces.add("main", 2, 0, false, "c", "[1,", command, text, layout, 6), Step::More);
  EXPECT_EQ(pieces.add("main", 2, 1, true, "c", "2]", command, text, layout, 6), Step::Whole);
  EXPECT_EQ(*text, "[1,2]");

  RowsPieces rows;
  const std::string piece(kRowsPieceBytes / 3 * 4, 'A');
  bool too_large = true;
  EXPECT_TRUE(rows.add("main", 7, 0, "c", piece, &too_large, 2 * piece.size()));
  EXPECT_FALSE(too_large);
  EXPECT_TRUE(rows.add("main", 7, 1, "c", piece, &too_large, 2 * piece.size()));
  EXPECT_FALSE(rows.add("main", 7, 2, "c", piece, &too_large, 2 * piece.size()));
  EXPECT_TRUE(too_large);
  EXPECT_EQ(rows.open_calls(), 0u);
  // Refused for its form, not its size.
  EXPECT_FALSE(rows.add("main", 8, 0, "c", "AAAA", &too_large));
  EXPECT_FALSE(too_large);
  std::uint64_t sent = 0;
  EXPECT_TRUE(rows.add("main", 9, 0, "c", piece, &too_large));
  ASSERT_TRUE(rows.take("main", 9, 1, "c", &sent));
  EXPECT_EQ(sent, piece.size());
  // The refusal's reply: a code for the page, the text for the user.
  EXPECT_EQ(Json::parse(refusal_reply(kMessageTooLargeCode, kMessageTooLarge).substr(1)),
            (Json{{"code", "message-too-large"}, {"error", kMessageTooLarge}}));
  EXPECT_EQ(refusal_reply("c", "t")[0], '2');
}

// A message is measured in the engine's UTF-16 code units, counted in its
// own strings: "é" and "颈" count one unit each (two and three bytes of
// UTF-8), a pair of surrogates two; every text a message carries counts,
// the command's too. The bound is decided on that count, before any UTF-8
// copy, both by the host and by the gate the page gets.
TEST(MessageLimit, IsDecidedInUnitsBeforeAnyCopy) {
  struct Case {
    const char* message;
    double units;
  };
  const Case cases[] = {
      {"'é'.repeat(100)", 100},
      {"'颈'.repeat(100)", 100},
      {"'\\u{1F600}'.repeat(10)", 20},
      {"({ cmd: 'c'.repeat(1000), args: '' })", 1000},
      {"({ cmd: 'c', args: 'é'.repeat(40), bytes: ['QUJD', 'RA=='] })", 1 + 40 + 8},
      {"({ cmd: 'c', call: 1, index: 0, last: true, part: 'é'.repeat(30) })", 31},
      {"({ cmd: 'c', call: 1, index: 0, numbers: 'AAAA' })", 5},
      {"({ cmd: 'c', args: '{}', bytes: [], rows: { key: 'k', count: 1, shape: 'ss', numbers: 'nnnn', others: 'oooo',"
       " texts: '[\"é\"]' } })",
       1 + 2 + 1 + 2 + 4 + 4 + 5},
      {"42", 0},
      {"null", 0},
  };
  JSCContext* ctx = jsc_context_new();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    JSCValue* v = jsc_context_evaluate(ctx, c.message, -1);
    ASSERT_FALSE(jsc_context_get_exception(ctx));
    EXPECT_EQ(message_units(v), c.units);
    // Past a bound of one unit fewer, within one of as many.
    const auto units = static_cast<std::uint64_t>(c.units);
    EXPECT_FALSE(message_past_limit(v, units));
    if (units > 0) {
      EXPECT_TRUE(message_past_limit(v, units - 1));
    }
    g_object_unref(v);
  }
  // 100 units are within a bound of 150 though their UTF-8 is 200 bytes.
  JSCValue* e = jsc_context_evaluate(ctx, "'é'.repeat(100)", -1);
  EXPECT_FALSE(message_past_limit(e, 150));
  g_object_unref(e);

  // The page's gate: a fake handler whose postMessage lives on its
  // prototype, as the web view's does, and counts what it is given.
  auto eval = [&](const std::string& code) { return eval_js(ctx, code); };
  eval(R"js(
    var window = globalThis;
    var posted = [];
    var answers = [];
    class Handler { postMessage(m) { posted.push(m); return Promise.resolve("1"); } }
    var original = Handler.prototype.postMessage;
    window.webkit = { messageHandlers: { velmora: new Handler() } };
    var post = (m) => window.webkit.messageHandlers.velmora.postMessage(m).then((r) => answers.push(r));
  )js");
  eval(message_gate_script(100));
  eval("post('é'.repeat(100)); post({ cmd: 'c', args: 'é'.repeat(99) });");
  eval("post('é'.repeat(101)); post({ cmd: 'c', args: 'é'.repeat(100) });");
  // Neither put back nor gone round: the gate stays where the method was.
  eval("try { Object.defineProperty(Handler.prototype, 'postMessage', { value: original }); } catch (e) {}"
       " try { Handler.prototype.postMessage = original; } catch (e) {}"
       " try { delete Handler.prototype.postMessage; } catch (e) {}"
       " post({ cmd: 'c', rows: { numbers: 'A'.repeat(101) } });");
  EXPECT_EQ(eval("posted.length"), "2");
  EXPECT_EQ(eval("posted.map((m) => typeof m === 'string' ? m.length : m.args.length)"), "[100,99]");
  // What goes is a plain copy of what was measured, each field read once: a
  // getter measured short cannot be sent long; a text the host would refuse
  // as not a text goes as null, whatever it holds; the fields the host reads
  // keep their values.
  eval("var reads = 0; posted.length = 0;"
       " post({ cmd: 'c', get args() { reads += 1; return reads === 1 ? 'a' : 'é'.repeat(1000); } });"
       " post({ cmd: 'c', args: { long: 'é'.repeat(1000) }, bytes: ['QQ==', 7, { x: 'é'.repeat(1000) }] });"
       " post({ cmd: 'c', call: 3, index: 1, last: true, part: 'p', numbers: 'n', extra: 'é'.repeat(1000),"
       "        rows: { key: 'k', count: 2, shape: 's', numbers: 'n', others: 'o', texts: 't', more: 1 } });");
  EXPECT_EQ(eval("reads"), "1");
  EXPECT_EQ(eval("posted"),
            "[{\"cmd\":\"c\",\"args\":\"a\"},{\"cmd\":\"c\",\"args\":null,\"bytes\":[\"QQ==\",null,null]},"
            "{\"cmd\":\"c\",\"part\":\"p\",\"numbers\":\"n\",\"call\":3,\"index\":1,\"last\":true,"
            "\"rows\":{\"key\":\"k\",\"shape\":\"s\",\"numbers\":\"n\",\"others\":\"o\",\"texts\":\"t\","
            "\"count\":2}}]");
  const Json answers = Json::parse(eval("answers"));
  ASSERT_EQ(answers.size(), 8u);
  for (std::size_t i : {0u, 1u, 5u, 6u, 7u}) EXPECT_EQ(answers[i], "1") << i;
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(answers[i], refusal_reply(kMessageTooLargeCode, kMessageTooLarge));
  g_object_unref(ctx);
}

// What a call costs counts its tree and every copy of its text the host
// makes on the way to the store and back: a long text whose tree alone is
// far within the bound can still cost past it.
TEST(CallCost, CountsTheTreeAndEveryCopyOfTheText) {
  const auto text_of = [](std::size_t bytes) { return "{\"value\":\"" + std::string(bytes, 'x') + "\"}"; };
  const auto list_of = [](std::string_view item, std::size_t n) {
    std::string t = "{\"value\":[";
    for (std::size_t i = 0; i < n; ++i) (t += i ? "," : "") += item;
    return t + "]}";
  };
  const auto empty_objects = [&](std::size_t n) { return list_of("{}", n); };
  struct Case {
    const char* name;
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {"a short text", text_of(100), true},
      {"an 18 MiB text: 144 MiB with its copies", text_of(18u << 20), true},
      {"a 21 MiB text: its tree 21 MiB, 168 MiB with its copies", text_of(21u << 20), false},
      {"1.3 million empty objects: 119 MiB of tree", empty_objects(1300000), true},
      {"1.6 million empty objects: 147 MiB of tree and 4.6 MiB of text", empty_objects(1600000), false},
      // 35 bytes of tree a byte: past 32 a byte, within 40.
      {"860,000 arrays of an empty object: 144 MiB of tree and 4.1 MiB of text", list_of("[{}]", 860000), false},
  };
  for (const Case& c : cases) {
    const std::uint64_t cost = text_call_cost(c.text);
    EXPECT_EQ(cost <= kMaxCallCost, c.fits) << c.name << ": " << (cost >> 20) << " MiB";
    EXPECT_GE(cost, kTextCopies * c.text.size()) << c.name;
  }
  // Rows: their tree and the copies of their text, beside the rest of the
  // arguments.
  EXPECT_GT(rows_call_cost("{}", 100u << 20, 10u << 20), kMaxCallCost);
}

// A store set keeps its value as text: the same arguments cost it their
// tree (held to the call bound) and their text a few times (held to the
// message bound), so a document of tens of megabytes given as its text is
// taken where any other command's call is refused.
TEST(CallCost, AStoreSetIsHeldToItsTreeAndTheMessageBound) {
  const auto json_of = [](std::size_t bytes) {
    return "{\"rid\":1,\"key\":\"primary\",\"json\":\"" + std::string(bytes, 'x') + "\"}";
  };
  std::string objects = "{\"rid\":1,\"key\":\"k\",\"value\":[{}";
  for (int i = 1; i < 2000000; ++i) objects += ",{}";
  objects += "]}";
  struct Case {
    const char* name;
    std::string command;
    std::string text;
    const char* refusal;
  };
  const Case cases[] = {
      {"a short text", std::string(kStoreSetCommand), json_of(100), nullptr},
      {"a 40 MiB document's text", std::string(kStoreSetCommand), json_of(40u << 20), nullptr},
      {"the same for another command", "save_zuzu_raw_session", json_of(40u << 20), kTreeTooLarge},
      {"a 100 MiB document's text: 596 MiB at its peak", std::string(kStoreSetCommand), json_of(100u << 20), nullptr},
      {"a 110 MiB document's text: 646 MiB at its peak", std::string(kStoreSetCommand), json_of(110u << 20),
       kStoreSetTooLarge},
      {"2 million empty objects: 183 MiB of tree", std::string(kStoreSetCommand), objects, kTreeTooLarge},
  };
  for (const Case& c : cases) {
    const char* refusal = call_cost_refusal(c.command, c.text);
    EXPECT_EQ(refusal == nullptr ? std::string("taken") : std::string(refusal),
              c.refusal == nullptr ? std::string("taken") : std::string(c.refusal))
        << c.name;
  }
}

TEST(Rows, PartsThatDoNotFitTogetherAreRefused) {
  // Two rows of leaves a, o.x: row 1's "a" is the text "null".
  auto base64 = [](const void* data, std::size_t size) {
    gchar* text = g_base64_encode(static_cast<const guchar*>(data), size);
    std::string out = text;
    g_free(text);
    return out;
  };
  const double numbers[] = {1.5, 2, 0, -0.0};
  const std::int32_t others[] = {2, 0};
  const std::string shape = R"([["a",null],["o",[["x",null]]]])";
  const std::string n64 = base64(numbers, sizeof numbers), o32 = base64(others, sizeof others);
  const std::string texts = R"(["null"])";
  auto ok = decode_rows(2, shape, n64, o32, texts);
  ASSERT_TRUE(ok);
  std::string written;
  ASSERT_TRUE(ok->write([&](std::string_view piece) {
    written += piece;
    return true;
  }));
  EXPECT_EQ(written, R"([{"a":1.5,"o":{"x":2}},{"a":null,"o":{"x":0}}])");
  const std::int32_t after_end[] = {4, 0}, code_past[] = {2, 1}, left_out[] = {2, -1}, unordered[] = {3, 0, 2, 0};
  const std::int32_t below[] = {2, -2};
  struct Case {
    const char* what;
    double count;
    std::string shape, numbers, others, texts;
    bool ok;
  } cases[] = {
      {"a member left out", 2, shape, n64, base64(left_out, sizeof left_out), texts, true},
      {"a count that is not whole", 1.5, shape, n64, o32, texts, false},
      {"a negative count", -2, shape, n64, o32, texts, false},
      {"fewer numbers than rows", 3, shape, n64, o32, texts, false},
      {"numbers cut short", 2, shape, n64.substr(0, n64.size() - 4), o32, texts, false},
      {"numbers that are not Base64", 2, shape, "*" + n64.substr(1), o32, texts, false},
      {"an index past the rows", 2, shape, n64, base64(after_end, sizeof after_end), texts, false},
      {"a code past the texts", 2, shape, n64, base64(code_past, sizeof code_past), texts, false},
      {"a code below left out", 2, shape, n64, base64(below, sizeof below), texts, false},
      {"indexes out of order", 2, shape, n64, base64(unordered, sizeof unordered), texts, false},
      {"a pair cut in half", 2, shape, n64, base64(others, 4), texts, false},
      {"a shape that is not JSON", 2, "[[\"a\",null]", n64, o32, texts, false},
      {"a key twice", 2, R"([["a",null],["a",null]])", n64, o32, texts, false},
      {"a member that is no pair", 2, R"([["a",null,1],["o",[["x",null]]]])", n64, o32, texts, false},
      {"a text that is not JSON", 2, shape, n64, o32, R"(["nul"])", false},
      {"texts that are not texts", 2, shape, n64, o32, R"([1])", false},
      {"rows without a leaf", 2, "[]", "", "", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_rows(c.count, c.shape, c.numbers, c.others, c.texts).has_value(), c.ok);
  }
  auto none = decode_rows(0, R"([["a",null]])", "", "", "[]");
  ASSERT_TRUE(none);
  std::string empty;
  EXPECT_TRUE(none->write([&](std::string_view piece) {
    empty += piece;
    return true;
  }));
  EXPECT_EQ(empty, "[]");
}

TEST(Base64, DecodesIntoABufferOfExactlyItsSize) {
  for (std::size_t size = 0; size < 8; ++size) {
    SCOPED_TRACE(size);
    // Grown a byte at a time: GCC 12 at -O3 vectorises a filling loop with an
    // 8-byte store it never reaches for these sizes, and warns of it
    // (-Wstringop-overflow, a false positive).
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(0xf7 * (i + 1)));
    gchar* text = g_base64_encode(bytes.data(), size);
    std::vector<std::uint8_t> back(size);
    EXPECT_TRUE(decode_base64_into(text, back.data(), size));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(decode_base64(text), bytes);
    std::vector<std::uint8_t> spare(size + 3);
    if (size > 0) {
      EXPECT_FALSE(decode_base64_into(text, spare.data(), size - 1));
    }
    EXPECT_FALSE(decode_base64_into(text, spare.data(), size + 3));
    g_free(text);
  }
  std::uint8_t out[3];
  for (const char* bad : {"QQ=A", "Q===", "QUJ", "QU*D", "=QUI"})
    EXPECT_FALSE(decode_base64_into(bad, out, bad[2] == '=' ? 1 : bad[3] == '=' ? 2 : 3)) << bad;
}

TEST(RowsPieces, JoinInOrderAndRefuseAnythingElse) {
  std::vector<double> piece(kRowsPieceBytes / sizeof(double));
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<double>(i) / 7;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(piece.data()), kRowsPieceBytes);
  const std::string text = encoded;
  g_free(encoded);
  RowsPieces pieces;
  ASSERT_TRUE(pieces.add("main", 1, 0, "c", text));
  ASSERT_TRUE(pieces.add("main", 1, 1, "c", text));
  auto numbers = pieces.take("main", 1, 2, "c");
  ASSERT_TRUE(numbers);
  ASSERT_EQ(numbers->size(), 2 * piece.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), numbers->begin() + piece.size()));
  EXPECT_EQ(pieces.open_calls(), 0u);
  struct Case {
    const char* what;
    std::int64_t index;
    const char* command;
    std::string text;
  } refused[] = {
      {"a piece skipped", 2, "c", text},
      {"another command", 1, "x", text},
      {"a piece of another size", 1, "c", text.substr(4)},
      {"a piece that is not Base64", 1, "c", "*" + text.substr(1)},
      {"past the most pieces", kMaxTextPieces, "c", text},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pieces.add("main", 2, 0, "c", text));
    EXPECT_FALSE(pieces.add("main", 2, c.index, c.command, c.text));
    EXPECT_EQ(pieces.open_calls(), 0u);
  }
  // The last message must follow the pieces in order, for the same command.
  ASSERT_TRUE(pieces.add("main", 3, 0, "c", text));
  EXPECT_FALSE(pieces.take("main", 3, 2, "c"));
  ASSERT_TRUE(pieces.add("main", 4, 0, "c", text));
  EXPECT_FALSE(pieces.take("main", 4, 1, "x"));
  EXPECT_FALSE(pieces.take("main", 5, 1, "c"));
  EXPECT_FALSE(pieces.add("main", 6, 1, "c", text));  // a call that never started
  ASSERT_TRUE(pieces.add("main", 7, 0, "c", text));
  ASSERT_TRUE(pieces.add("other", 7, 0, "c", text));
  pieces.drop("main");
  EXPECT_EQ(pieces.open_calls(), 1u);
}
