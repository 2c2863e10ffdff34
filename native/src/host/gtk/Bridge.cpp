/*
 * Carries calls between a web page in WebKitGTK and the native host, and builds the script that
 * sends events back to the page. The page's script picks a form for each call: a name and its text
 * joined by a newline, an object with byte arrays beside its text, a text in numbered pieces, or a
 * recording as columns of numbers. The native half joins the pieces by window and call number,
 * decodes the Base64, weighs what a call may cost in memory and restores byte arrays into the
 * parsed arguments. Answers return as one string whose first character tells a result ("1") from
 * an error ("0") or a coded refusal ("2"). Pieces count only in order from index 0, and a piece
 * that breaks the order ends its call.
 */
#include "host/gtk/Bridge.h"

#include "common/JsonText.h"
#include "host/Host.h"
#include "quickjson/QuickJson.h"

namespace velmora::host::gtk {

// Installs window.__velmoraHost once per page, and not at all where the velmora message handler is
// absent. invoke tries sendRows first; a null from it means the arguments do not suit columns, and
// sendText takes over. The piece sizes written in the script must stay equal to the native
// constants named beside them, because RowsPieces::add accepts one exact length. 786432 bytes are
// 98304 whole doubles and 262144 whole groups of three, so a piece of numbers has no padding and
// splits no value. Call numbers start at 1 again in a newly loaded page.
const char* const kBridgeScript = R"js((() => {
  "use strict";
  if (window.__velmoraHost) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velmora;
  if (!handler) return;
  const callbacks = new Map();
  let nextCallback = 1;
  const toBase64 = (bytes) => {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  };
  // Byte arrays become {__velmoraBytes: n} beside the text. A replacer
  // function is called for every value of the text and keeps the engine off
  // its fast path (for a long recording most of the time of a save), so it is
  // used only when a walk over the arguments finds a byte array or a toJSON
  // that could make one.
  const mayHoldBytes = (value, depth) => {
    if (value === null || typeof value !== "object") return false;
    if (value instanceof Uint8Array || value instanceof ArrayBuffer || typeof value.toJSON === "function") return true;
    if (depth > 64) return true;
    if (Array.isArray(value)) {
      for (let i = 0; i < value.length; ++i) if (mayHoldBytes(value[i], depth + 1)) return true;
      return false;
    }
    for (const key in value) if (mayHoldBytes(value[key], depth + 1)) return true;
    return false;
  };
  const encode = (value, holdsBytes) => {
    const bytes = [];
    if (!holdsBytes) return { text: JSON.stringify(value), bytes };
    const text = JSON.stringify(value, (key, item) => {
      if (item instanceof Uint8Array) {
        bytes.push(toBase64(item));
        return { __velmoraBytes: bytes.length - 1 };
      }
      if (item instanceof ArrayBuffer) {
        bytes.push(toBase64(new Uint8Array(item)));
        return { __velmoraBytes: bytes.length - 1 };
      }
      return item;
    });
    return { text, bytes };
  };
  // A long text crosses in pieces posted one after the other without
  // waiting: the page's sending, the crossing and the host's reading of the
  // pieces then run side by side, several times quicker than one message of
  // tens of megabytes. `write` hands its text to `add` bit by bit; a piece
  // goes as soon as it is long enough, or when `add` is told it is whole.
  const pieceUnits = 1048576;  // kTextPieceUnits
  let nextCall = 1;
  const postPieces = (name, write) => {
    const call = nextCall++;
    const posted = [];
    let index = 0;
    let buffer = "";
    const post = (last) => {
      posted.push(handler.postMessage({ cmd: name, call, index: index++, last, part: buffer }));
      buffer = "";
    };
    try {
      write((text, whole) => {
        buffer += text;
        if (whole || buffer.length >= pieceUnits) post(false);
      });
    } catch (error) {
      // The host gets a text cut short, which it refuses, and forgets the call.
      buffer = "";
      post(true);
      return Promise.reject(String(error));
    }
    post(true);
    // The answer is the last piece's, or the first refusal of one before it.
    return Promise.all(posted).then((replies) => replies.find((reply) => reply !== "") ?? "");
  };
  // A text already made, cut where no surrogate pair is split.
  const writeSlices = (text) => (add) => {
    for (let at = 0; at < text.length; ) {
      let end = Math.min(text.length, at + pieceUnits);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      const piece = text.slice(at, end);
      at = end;
      // The last slice goes with the last piece.
      add(piece, at < text.length);
    }
  };
  // A recording (a plain object with a list of thousands of items among its
  // members) is written a batch of items at a time, so that the page's
  // encoding runs beside the crossing too; joined, the bits are
  // JSON.stringify's text of the whole. Only for arguments with no byte
  // array and no toJSON anywhere, where JSON.stringify does nothing more.
  const longList = 4096;
  const recordingMembers = (value) => {
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    if (Object.getPrototypeOf(value) !== Object.prototype) return null;
    const members = Object.keys(value).map((key) => [key, value[key]]);
    return members.some(([, item]) => Array.isArray(item) && item.length >= longList) ? members : null;
  };
  const writeRecording = (members) => (add) => {
    add("{");
    let first = true;
    for (const [key, item] of members) {
      if (Array.isArray(item) && item.length >= longList) {
        add((first ? "" : ",") + JSON.stringify(key) + ":[");
        let batch = 256;
        for (let at = 0; at < item.length; ) {
          const end = Math.min(item.length, at + batch);
          const text = JSON.stringify(item.slice(at, end));
          add((at > 0 ? "," : "") + text.slice(1, -1));
          // About one piece a batch.
          batch = Math.max(16, Math.min(65536, Math.round((batch * pieceUnits) / Math.max(1, text.length))));
          at = end;
        }
        add("]");
      } else {
        const text = JSON.stringify(item);
        if (text === undefined) continue;
        add((first ? "" : ",") + JSON.stringify(key) + ":" + text);
      }
      first = false;
    }
    add("}");
  };
  // A recording whose one long list holds plain objects of one shape (the
  // samples of a session) crosses as columns: each row's numbers as doubles
  // and the few other values (texts, null, ...) as their JSON text, once
  // each; the host writes the text JSON.stringify would have made from them.
  // Nothing when any item differs from the first one's shape (its keys in
  // their order, plain objects at the same places) or a text would need the
  // host to read a lone surrogate; the list then goes as text. What the
  // rows may build is the host's to count: when it refuses them as too
  // large, before running the command, the same call goes again as text
  // (`asText`), written from the arguments as they are then.
  // The code of a message the host refused before running its command
  // ("2" + {code, error}; see refusal_reply), or null.
  const refusalCode = (reply) => {
    if (typeof reply !== "string" || reply[0] !== "2") return null;
    try {
      const refusal = JSON.parse(reply.slice(1));
      return refusal !== null && typeof refusal === "object" ? refusal.code : null;
    } catch (error) {
      return null;
    }
  };
  const plainObject = (value) =>
    value !== null && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype;
  const loneSurrogate = /\\u[dD][89a-fA-F]/;
  const noRows = {};
  // Beyond two pieces the numbers go ahead in pieces of this many bytes
  // (whole doubles and whole Base64 groups), each posted as soon as its rows
  // are read, without waiting: {cmd, call, index, numbers}. The page's
  // reading, the crossing and the host's reading then run side by side; the
  // last message holds the rest. A list found unlike after some pieces went
  // ends its call with an empty piece, which the host refuses and forgets.
  const rowsPiece = 786432;  // kRowsPieceBytes
  const sendRows = (name, members, asText) => {
    if (!members) return null;
    const long = members.filter(([, item]) => Array.isArray(item) && item.length >= longList);
    if (long.length !== 1) return null;
    const [key, list] = long[0];
    // Byte arrays and toJSON go the text's way.
    if (members.some(([, item]) => item !== list && mayHoldBytes(item, 0))) return null;
    if (!plainObject(list[0])) return null;
    // for...in would also meet what was added to every object.
    for (const inherited in {}) return null;
    if ("toJSON" in Object.prototype) return null;
    let leaves = 0;
    const shapeOf = (value, depth) => {
      if (depth > 64) throw noRows;
      const members = [];
      for (const key in value) {
        if (key === "toJSON") throw noRows;
        const item = value[key];
        if (plainObject(item)) {
          members.push([key, shapeOf(item, depth + 1)]);
        } else {
          members.push([key, leaves++]);
        }
      }
      return members;
    };
    let shape;
    try {
      shape = shapeOf(list[0], 0);
    } catch (error) {
      return null;
    }
    const shapeText = JSON.stringify(shape, (key, item) => (typeof item === "number" ? null : item));
    // Rows without a leaf carry no numbers to count them by; the host refuses them.
    if (loneSurrogate.test(shapeText) || leaves === 0 || list.length * leaves >= 2 ** 31) return null;
    // The other members, with the list standing as [].
    let args;
    try {
      args = JSON.stringify(Object.fromEntries(members.map(([member, item]) => [member, member === key ? [] : item])));
    } catch (error) {
      return null;
    }
    const numbers = new Float64Array(list.length * leaves);
    const bytes = new Uint8Array(numbers.buffer);
    const others = [];
    const codes = new Map();
    const texts = [];
    const codeOf = (text) => {
      let code = codes.get(text);
      if (code === undefined) {
        if (loneSurrogate.test(text)) throw noRows;
        code = texts.length;
        texts.push(text);
        codes.set(text, code);
      }
      return code;
    };
    let at = 0;
    const walk = (value, members) => {
      let n = 0;
      for (const key in value) {
        if (n >= members.length || members[n][0] !== key) throw noRows;
        ++n;
      }
      if (n !== members.length) throw noRows;
      for (let m = 0; m < n; ++m) {
        const member = members[m];
        const item = value[member[0]];
        const child = member[1];
        if (typeof child !== "number") {
          if (!plainObject(item)) throw noRows;
          walk(item, child);
        } else if (typeof item === "number") {
          numbers[at++] = item;
        } else {
          if (item !== null && typeof item === "object" && mayHoldBytes(item, 0)) throw noRows;
          const text = item === null ? "null" : JSON.stringify(item);
          others.push(at++, text === undefined ? -1 : codeOf(text));
        }
      }
    };
    const ahead = bytes.length > 2 * rowsPiece;
    const call = ahead ? nextCall++ : 0;
    const posted = [];
    let sentBytes = 0;
    const postAhead = (readBytes) => {
      while (readBytes - sentBytes >= rowsPiece && bytes.length - sentBytes > rowsPiece) {
        const numbers = toBase64(bytes.subarray(sentBytes, sentBytes + rowsPiece));
        posted.push(handler.postMessage({ cmd: name, call, index: posted.length, numbers }));
        sentBytes += rowsPiece;
      }
    };
    try {
      for (let i = 0; i < list.length; ++i) {
        const item = list[i];
        if (!plainObject(item)) throw noRows;
        walk(item, shape);
        if (ahead && (i & 255) === 255) postAhead(at * 8);
      }
    } catch (error) {
      // The text path meets the same value and answers for it.
      if (posted.length > 0) handler.postMessage({ cmd: name, call, index: posted.length, numbers: "" });
      return null;
    }
    if (ahead) postAhead(bytes.length);
    const rows = {
      key,
      count: list.length,
      shape: shapeText,
      numbers: toBase64(bytes.subarray(sentBytes)),
      others: toBase64(new Uint8Array(Int32Array.from(others).buffer)),
      texts: JSON.stringify(texts),
    };
    const message = { cmd: name, args, bytes: [], rows };
    let sent;
    if (ahead) {
      message.call = call;
      message.index = posted.length;
      posted.push(handler.postMessage(message));
      sent = Promise.all(posted).then((replies) => replies.find((reply) => reply !== "") ?? "");
    } else {
      sent = handler.postMessage(message);
    }
    return sent.then((reply) => (refusalCode(reply) === "rows-too-large" ? asText() : reply));
  };
  // The arguments as text: a recording a batch of items at a time, a long
  // text in pieces, anything else in one message.
  const sendText = (name, value, recording) => {
    const holdsBytes = mayHoldBytes(value, 0);
    if (recording && !holdsBytes) return postPieces(name, writeRecording(recording));
    const encoded = encode(value, holdsBytes);
    if (encoded.bytes.length === 0 && encoded.text.length > 2 * pieceUnits) {
      return postPieces(name, writeSlices(encoded.text));
    }
    // One text is the cheapest message to cross.
    return handler.postMessage(
      encoded.bytes.length === 0 && !name.includes("\n")
        ? name + "\n" + encoded.text
        : { cmd: name, args: encoded.text, bytes: encoded.bytes },
    );
  };
  const host = {
    invoke(cmd, args) {
      let sent;
      try {
        const name = String(cmd);
        const value = args === undefined ? {} : args;
        const recording = recordingMembers(value);
        const asText = () => {
          try {
            return sendText(name, value, recordingMembers(value));
          } catch (error) {
            return Promise.reject(String(error));
          }
        };
        sent = sendRows(name, recording, asText) ?? sendText(name, value, recording);
      } catch (error) {
        return Promise.reject(String(error));
      }
      return sent.then((reply) => {
        if (typeof reply !== "string" || reply.length === 0) throw "桌面端接口返回了无效的应答";
        const value = reply.length > 1 ? JSON.parse(reply.slice(1)) : null;
        if (reply[0] === "1") return value;
        // A refusal of a known kind (also one before the command ran): its
        // kind beside its text, which it stands for as text.
        if (reply[0] === "2") {
          if (value === null || typeof value !== "object") throw value;
          const message = String(value.error);
          throw { kind: String(value.code), message, toString: () => message };
        }
        throw value;
      });
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  Object.defineProperty(host, "_dispatch", {
    value(id, text) {
      const fn = callbacks.get(id);
      if (!fn) return;
      try {
        fn(JSON.parse(text));
      } catch (error) {
        console.error(error);
      }
    },
  });
  Object.freeze(host);
  Object.defineProperty(window, "__velmoraHost", { value: host, writable: false, configurable: false });
})();
)js";

// Keeps one growing text per window and call number, and hands it over when the piece marked last
// arrives. The output arguments are written only on Step::Whole; after Refused or TooLarge the
// call is forgotten, so its later pieces are refused as well. When the page's writer fails midway
// it sends an empty last piece, which completes the call here with a text cut short; the refusal
// then comes from parsing that text.
TextPieces::Step TextPieces::add(const std::string& window, std::int64_t call, std::int64_t index, bool last,
                                 std::string_view command, std::string_view part, std::string& whole_command,
                                 std::shared_ptr<std::string>& text, quickjson::Layout& layout,
                                 std::uint64_t limit) {
  const auto key = std::make_pair(window, call);
  auto found = calls_.find(key);
  // A bad index also discards what the call has gathered, so a text with a piece missing can never
  // be completed.
  if (index < 0 || index >= kMaxTextPieces) {
    if (found != calls_.end()) calls_.erase(found);
    return Step::Refused;
  }
  // Index 0 starts afresh even when the same window and call number is still held, which lets a
  // reloaded page reuse its numbers. RowsPieces::add is stricter and refuses in that case.
  if (index == 0) {
    if (found != calls_.end()) calls_.erase(found);
    found = calls_.emplace(key, Call{std::string(command), 0, std::make_shared<std::string>(), {}}).first;
  } else if (found == calls_.end() || found->second.next != index || found->second.command != command) {
    if (found != calls_.end()) calls_.erase(found);
    return Step::Refused;
  }
  // The reference points into the map, so the moves out of it at the end must come before the
  // entry is erased.
  Call& entry = found->second;
  // Refused before it is kept: the page's later pieces of the call find no
  // call and are refused too.
  if (entry.text->size() + part.size() > limit) {
    // The limit counts the bytes of the joined text and may be reached exactly: with a limit of 10
    // and 6 bytes kept, a piece of 4 is taken and one of 5 ends the call.
    calls_.erase(found);
    return Step::TooLarge;
  }
  entry.text->append(part);
  // The layout is read while the page is still sending the next pieces.
  entry.layout.feed(part);
  entry.next = index + 1;
  if (!last) return Step::More;
  // Only capacity is added for the parser's padding. The size stays that of the bytes sent, so
  // later cost counts do not see the padding.
  entry.text->reserve(entry.text->size() + quickjson::padding());
  whole_command = std::move(entry.command);
  text = std::move(entry.text);
  layout = std::move(entry.layout);
  calls_.erase(found);
  return Step::Whole;
}

// Forgets the unfinished texts of one window and leaves those of other windows alone. Call numbers
// are unique only within a page, which is why the window is part of the key.
void TextPieces::drop(const std::string& window) {
  std::erase_if(calls_, [&](const auto& entry) { return entry.first.first == window; });
}

// Splits at the first newline, so "a\n{}" gives "a" and "{}". The page sends a command name that
// itself holds a newline in the object form instead, because it would be cut in the wrong place
// here. Both parts are views into the message, whose storage must outlive them.
std::optional<TextCall> split_text_call(std::string_view message) {
  const auto at = message.find('\n');
  if (at == std::string_view::npos) return std::nullopt;
  return TextCall{message.substr(0, at), message.substr(at + 1)};
}

// Refuses a text that does not parse, adding the parser's reason, and also valid JSON that is not
// an object, such as [1] or null. The command serves only to name the call in the error.
velmora::Result<nlohmann::json> parse_call_args(std::string_view command, std::string_view text) {
  auto refused = [&](const std::string& why) {
    return velmora::make_error(argument_error(quote_text(command), "args", why));
  };
  std::string problem;
  nlohmann::json args = velmora::parse_json_text<nlohmann::json>(text, problem);
  if (args.is_discarded()) return refused("不是 JSON 对象：" + problem);
  if (!args.is_object()) return refused("不是 JSON 对象");
  return args;
}

// The page parses whatever follows the first character as JSON, for errors as well as results, so
// an error must arrive here already encoded as JSON text. An empty text after "1" is read by the
// page as null.
std::string reply_text(bool ok, std::string_view json_or_error) {
  std::string out(ok ? "1" : "0");
  out.append(json_or_error);
  return out;
}

// The rule of message_units, as a function of the message and the bound:
// {message, units}, `message` a plain copy of the fields the host reads,
// each read once (texts as texts, numbers and flags as they are, anything
// else the host would refuse as null), and `units` the UTF-16 code units
// of its texts (counted no further once past the bound). The copy holds
// the same strings, not copies of their characters: the page's gate posts
// it, so that a getter or a proxy cannot be measured short and sent long.
static constexpr const char* kMessageMeasure = R"js((m, limit) => {
  if (typeof m === "string") return { message: m, units: m.length };
  if (m === null || typeof m !== "object") return { message: m, units: 0 };
  let units = 0;
  const put = (to, name, v, text) => {
    if (v === undefined) return;
    if (!text) to[name] = v === null || (typeof v !== "object" && typeof v !== "function") ? v : null;
    else if (typeof v !== "string") to[name] = null;
    else {
      units += v.length;
      to[name] = v;
    }
  };
  const message = {};
  for (const name of ["cmd", "args", "part", "numbers"]) put(message, name, m[name], true);
  for (const name of ["call", "index", "last"]) put(message, name, m[name], false);
  const r = m.rows;
  if (r !== undefined) {
    if (r === null || typeof r !== "object") message.rows = null;
    else {
      const rows = {};
      for (const name of ["key", "shape", "numbers", "others", "texts"]) put(rows, name, r[name], true);
      put(rows, "count", r.count, false);
      message.rows = rows;
    }
  }
  const b = m.bytes;
  if (b !== undefined) {
    if (!Array.isArray(b)) message.bytes = null;
    else {
      const list = [];
      for (let i = 0, n = b.length; i < n && units <= limit; ++i) put(list, i, b[i], true);
      message.bytes = list;
    }
  }
  return { message, units };
})js";

// Evaluates the source once per context and keeps the function as data on the context object under
// the given name. Later calls find it by name alone and ignore the source, so two different
// sources must not share a name. The returned pointer is borrowed: the context's data holds the
// reference, and the caller must not release it. Null means the source gave no function; that
// outcome is not kept, so the next call evaluates again.
JSCValue* context_function(JSCContext* context, const char* name, const char* source) {
  auto* kept = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), name));
  if (kept) return kept;
  kept = jsc_context_evaluate(context, source, -1);
  if (kept && !jsc_value_is_function(kept)) g_clear_object(&kept);
  // Cleared so that an error from this evaluation does not stay on the context and get taken for
  // one raised by later code.
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (kept) g_object_set_data_full(G_OBJECT(context), name, kept, g_object_unref);
  return kept;
}

// Runs the measuring function inside the page's context and reads back only its count; the copy of
// the message it also returns is released unused. A result of 0 stands for an empty message and
// also for one that could not be measured. The count is a double because that is how JavaScript
// holds numbers.
double message_units(JSCValue* message, std::uint64_t limit) {
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* measure = context_function(context, "velmora-message-measure", kMessageMeasure);
  JSCValue* measured = measure ? jsc_value_function_call(measure, JSC_TYPE_VALUE, message, G_TYPE_DOUBLE,
                                                         static_cast<double>(limit), G_TYPE_NONE)
                               : nullptr;
  JSCValue* units = measured && jsc_value_is_object(measured) ? jsc_value_object_get_property(measured, "units") : nullptr;
  // Should the context refuse to count, the copies the host makes are
  // counted as they are made.
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  const double n = units && jsc_value_is_number(units) ? jsc_value_to_double(units) : 0;
  if (units) g_object_unref(units);
  if (measured) g_object_unref(measured);
  return n;
}

// A message of exactly the limit passes. Counting the byte list may stop early, but only once the
// count is already above the limit, so a shortened count still gives the right answer here.
bool message_past_limit(JSCValue* message, std::uint64_t limit) {
  return message_units(message, limit) > static_cast<double>(limit);
}

// Builds a script that puts a measuring function in place of postMessage. It walks up the
// prototype chain to the object that really owns the method, since a replacement on the handler
// alone would leave the inherited one reachable. A message over the limit does not cross at all:
// the page gets a promise already resolved with the same "2" reply the host would send, so invoke
// treats both alike. The replacement can be neither rewritten nor redefined, so the script must
// run once per page; a second run would throw at defineProperty.
std::string message_gate_script(std::uint64_t limit) {
  // The refusal is a string that holds JSON. It is dumped once more below to become a quoted
  // JavaScript literal, which escapes its inner quotes.
  const std::string refusal = refusal_reply(kMessageTooLargeCode, kMessageTooLarge);
  return std::string(R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velmora;
  if (!handler) return;
  let owner = handler;
  while (owner && !Object.prototype.hasOwnProperty.call(owner, "postMessage")) owner = Object.getPrototypeOf(owner);
  if (!owner) return;
  const post = owner.postMessage;
  const measure = )js") +
         kMessageMeasure + ";\n  const limit = " + std::to_string(limit) + ";\n  const refusal = " +
         nlohmann::json(refusal).dump() + R"js(;
  const gate = function postMessage(message) {
    const measured = measure(message, limit);
    if (measured.units > limit) return Promise.resolve(refusal);
    return post.call(this, measured.message);
  };
  Object.defineProperty(owner, "postMessage", { value: gate, writable: false, configurable: false, enumerable: true });
})();
)js";
}

// Code "x" with text "y" gives 2{"code":"x","error":"y"}. The page's invoke throws it as an object
// with kind and message, while sendRows looks at the code to decide whether to send the call again
// as text. Broken UTF-8 is replaced, because dump would otherwise throw while an error is being
// reported.
std::string refusal_reply(std::string_view code, std::string_view text) {
  // Appended, not "2" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
  return std::string("2").append(nlohmann::json{{"code", std::string(code)}, {"error", std::string(text)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Estimates the bytes a call needs: several copies of its text plus the tree parsed from it. Two
// cheap bounds come first, and the text is walked only between them. With made-up figures of 3
// copies, at most 5 tree bytes per text byte and a bound of 100, a text of 40 gives 120 at once,
// one of 10 gives 30 + 50 = 80 at once, and one of 20 lies between 60 and 160 and is counted.
std::uint64_t text_call_cost(std::string_view text) {
  const std::uint64_t copies = kTextCopies * text.size();
  // Only a text that could go either way is walked: its copies alone may
  // already pass, or its dearest tree may still fit.
  if (copies > kMaxCallCost) return copies;
  const std::uint64_t most = copies + quickjson::kMostTreeBytesPerTextByte * text.size();
  // This is the dearest case and not a count. The result can be compared with kMaxCallCost, but
  // should not be read as the exact use of a small text.
  if (most <= kMaxCallCost) return most;
  // A text for which the counter gives no number adds nothing for its tree, which leaves the
  // copies alone as the cost.
  return copies + quickjson::counted_tree_bytes(text).value_or(0);
}

// Returns null when the call may go on, otherwise the text of the refusal. The tree is tested
// before the peak, so a store call that breaks both bounds is refused for its tree.
const char* call_cost_refusal(std::string_view command, std::string_view text) {
  if (command != kStoreSetCommand) return text_call_cost(text) > kMaxCallCost ? kTreeTooLarge : nullptr;
  // The tree of the arguments is built, and held to the same bound as any
  // other call's; the copies of the text are held to the message's bound.
  const std::uint64_t tree = quickjson::counted_tree_bytes(text).value_or(0);
  if (tree > kMaxCallCost) return kTreeTooLarge;
  // The three parts are summed in 64 bits. A tree of 200 MiB from a text of 50 MiB gives 200 + 4 *
  // 50 + 96 = 496 MiB to hold against kMaxStoreSetPeak.
  const std::uint64_t peak = tree + 4 * std::uint64_t{text.size()} + (std::uint64_t{96} << 20);
  return peak > kMaxStoreSetPeak ? kStoreSetTooLarge : nullptr;
}

// The arguments sent beside rows hold the long list as [], so their own cost leaves the rows out.
// The rows' tree and the copies of their text are added from the sizes passed in. The sum is
// returned without being compared to a bound.
std::uint64_t rows_call_cost(std::string_view args, std::uint64_t tree, std::uint64_t text) {
  return text_call_cost(args) + tree + kTextCopies * text;
}

// The JSON text is encoded a second time, as a string literal, because _dispatch parses its second
// argument itself. Callback 7 with the text [1] gives a call ending in _dispatch(7,"[1]"). The
// leading test makes the script do nothing in a page where the bridge is not installed, and an id
// no longer registered is ignored by the page.
std::string dispatch_script(std::uint64_t callback_id, std::string_view json_text) {
  // dump() with replacement keeps the literal valid even for broken UTF-8.
  const std::string literal =
      nlohmann::json(std::string(json_text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.__velmoraHost&&window.__velmoraHost._dispatch(" + std::to_string(callback_id) + "," + literal +
         ");";
}

namespace {

// Lookup table from a byte to its six-bit Base64 value, built at compile time. Bytes outside the
// alphabet, '=' included, hold -1, so padding in a place where a value belongs fails the same test
// as any other stray character.
struct Base64Values {
  std::int8_t of[256];
  constexpr Base64Values() : of() {
    // Must come first: the array starts as zeros, and 0 is the valid value of 'A'.
    for (int i = 0; i < 256; ++i) of[i] = -1;
    for (int i = 0; i < 26; ++i) {
      of['A' + i] = static_cast<std::int8_t>(i);
      of['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) of['0' + i] = static_cast<std::int8_t>(52 + i);
    of[static_cast<unsigned char>('+')] = 62;
    of[static_cast<unsigned char>('/')] = 63;
  }
};

}  // namespace

// Decodes exactly size bytes into memory the caller has already made large enough. On false, part
// of out may have been overwritten, so the caller must discard it.
bool decode_base64_into(std::string_view text, std::uint8_t* out, std::size_t size) {
  static constexpr Base64Values kValues;
  // The text must be the one length that fits size. For 8 bytes that is 12 characters, since 9
  // lies in the range 8 to 10; 8 characters yield too little and 16 too much. For 0 bytes only an
  // empty text passes.
  if (text.size() % 4 != 0 || text.size() / 4 * 3 < size || text.size() / 4 * 3 >= size + 3) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = size / 3;  // groups of four characters with no padding
  for (std::size_t g = 0; g < whole; ++g, in += 4, out += 3) {
    const std::int32_t a = kValues.of[in[0]], b = kValues.of[in[1]], c = kValues.of[in[2]], d = kValues.of[in[3]];
    // One test covers four lookups: -1 has its sign bit set, so the combined value is negative as
    // soon as one of them failed.
    if ((a | b | c | d) < 0) return false;
    // "TWFu" gives the values 19, 22, 5 and 46, which join to 0x4D616E and are written as the
    // bytes 77, 97 and 110.
    const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    out[0] = static_cast<std::uint8_t>(n >> 16);
    out[1] = static_cast<std::uint8_t>(n >> 8);
    out[2] = static_cast<std::uint8_t>(n);
  }
  const std::size_t rest = size % 3;
  if (rest == 0) return true;
  // The last group: one or two bytes, padded with "==" or "=".
  const std::int32_t a = kValues.of[in[0]], b = kValues.of[in[1]];
  // With one byte left the third character has to be '=', whose table value is -1, so it is not
  // looked up here and the next test checks it by itself. "TQ==" gives 19 and 16, hence 0x4D0000
  // and the byte 77.
  const std::int32_t c = rest == 2 ? kValues.of[in[2]] : 0;
  if ((a | b | c) < 0 || in[3] != '=' || (rest == 1 && in[2] != '=')) return false;
  const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
  out[0] = static_cast<std::uint8_t>(n >> 16);
  if (rest == 2) out[1] = static_cast<std::uint8_t>(n >> 8);
  return true;
}

std::optional<quickjson::Rows> decode_rows(double count, std::string_view shape, std::string_view numbers,
                                           std::string_view others, std::string_view texts,
                                           std::vector<double> numbers_before, quickjson::RowsRefusal* refusal) {
  auto malformed = [&]() -> std::optional<quickjson::Rows> {
    // Resets the caller's refusal to its default, so a malformed message is not mistaken for one
    // that Rows::read refused for a stated cause.
    if (refusal) *refusal = quickjson::RowsRefusal{};
    return std::nullopt;
  };
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // range test has to precede the cast, because converting a double beyond the range of size_t is
  // undefined. A count of 2.5 becomes 2 and is refused as unequal.
  if (!(count >= 0 && count <= 1e9) || count != static_cast<double>(static_cast<std::size_t>(count)))
    return malformed();
  const std::size_t rows = static_cast<std::size_t>(count);
  // Works out the decoded length from the text and its padding: 12 characters ending in "=" give 9
  // - 1 = 8 bytes, one double. The value means something only when the text's length is a multiple
  // of four, which the test below checks before using it.
  const std::size_t number_bytes = numbers.size() / 4 * 3 - (numbers.ends_with("==") ? 2 : numbers.ends_with("=") ? 1 : 0);
  const std::size_t other_bytes = others.size() / 4 * 3 - (others.ends_with("==") ? 2 : others.ends_with("=") ? 1 : 0);
  if (numbers.size() % 4 != 0 || others.size() % 4 != 0 || number_bytes % sizeof(double) != 0 ||
      other_bytes % sizeof(std::int32_t) != 0)
    return malformed();
  std::vector<double> number_values = std::move(numbers_before);
  const std::size_t before = number_values.size();
  number_values.resize(before + number_bytes / sizeof(double));
  std::vector<std::int32_t> other_values(other_bytes / sizeof(std::int32_t));
  // Decodes straight into the vectors' own storage, so the page's typed arrays arrive bit for bit
  // in the machine's byte order and the elements stay properly aligned.
  if (!decode_base64_into(numbers, reinterpret_cast<std::uint8_t*>(number_values.data() + before), number_bytes) ||
      !decode_base64_into(others, reinterpret_cast<std::uint8_t*>(other_values.data()), other_bytes))
    return malformed();
  return quickjson::Rows::read(shape, rows, std::move(number_values), std::move(other_values), texts,
                               kJsonMaxDepth, 1, refusal);
}

// Collects the full pieces of numbers that the page sends ahead of its rows. False ends the call
// and drops what was gathered; too_large is set only when the limit was the cause, and is cleared
// on entry so that an old value does not linger.
bool RowsPieces::add(const std::string& window, std::int64_t call, std::int64_t index, std::string_view command,
                     std::string_view base64, bool* too_large, std::uint64_t limit) {
  if (too_large) *too_large = false;
  const auto key = std::make_pair(window, call);
  auto found = calls_.find(key);
  // Only full pieces belong here; the shorter rest travels in the final message with the rows. The
  // empty piece the page sends to give up a call fails this test on purpose, and the branch below
  // then forgets the call.
  const bool fits = index >= 0 && index < kMaxTextPieces && base64.size() == kRowsPieceBytes / 3 * 4;
  // Index 0 is accepted only when the call is not yet known. A second piece 0 falls into the next
  // branch and ends the call, since doubles already kept cannot be told from new ones.
  if (index == 0 && fits && found == calls_.end()) {
    found = calls_.emplace(key, Call{std::string(command), 0, {}}).first;
  } else if (found == calls_.end() || !fits || found->second.next != index || found->second.command != command) {
    if (found != calls_.end()) calls_.erase(found);
    return false;
  }
  Call& c = found->second;
  // The limit is held against the Base64 characters received, not the decoded bytes, which are a
  // quarter fewer.
  if (c.sent + base64.size() > limit) {
    calls_.erase(found);
    if (too_large) *too_large = true;
    return false;
  }
  c.sent += base64.size();
  const std::size_t before = c.numbers.size();
  // Makes room before decoding, because decode_base64_into writes through a plain pointer. If
  // decoding fails, the whole entry goes, and with it the partly filled tail.
  c.numbers.resize(before + kRowsPieceBytes / sizeof(double));
  if (!decode_base64_into(base64, reinterpret_cast<std::uint8_t*>(c.numbers.data() + before), kRowsPieceBytes)) {
    calls_.erase(found);
    return false;
  }
  ++c.next;
  return true;
}

// Hands over the numbers sent ahead when the final message arrives. Its index must equal the
// number of pieces kept, so a lost piece cannot shift the columns unnoticed.
std::optional<std::vector<double>> RowsPieces::take(const std::string& window, std::int64_t call, std::int64_t index,
                                                    std::string_view command, std::uint64_t* sent) {
  auto found = calls_.find(std::make_pair(window, call));
  if (found == calls_.end()) return std::nullopt;
  Call c = std::move(found->second);
  // Removed before the checks, so a final message that does not match also ends the call and the
  // same numbers cannot be taken twice.
  calls_.erase(found);
  if (c.next != index || c.command != command) return std::nullopt;
  if (sent) *sent = c.sent;
  return std::move(c.numbers);
}

// Forgets the unfinished calls of one window. This matters more than for texts: a new page counts
// its calls from 1 again, and add refuses a piece 0 whose call number is still held.
void RowsPieces::drop(const std::string& window) {
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->first.first == window)
      it = calls_.erase(it);
    else
      ++it;
  }
}

// Decodes a text whose length in bytes is not known beforehand, unlike decode_base64_into. An
// empty text gives an empty list, which differs from the nullopt of a malformed one.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group, and two characters of it only when both are '='. In
    // "ab=c" nothing counts as padding, so the '=' is looked up as a value and refused.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = value(text[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    // Padded places become zero so the group can be joined as usual. "TWE=" gives 0x4D6100, and
    // the pad of 1 keeps the last byte from being written.
    for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// Reads a Range header for a body of size bytes; both ends of the result are inclusive. Forms it
// does not handle, such as several ranges or another unit, yield Whole, so the header is passed
// over instead of failing the request. Of 100 bytes, "bytes=0-9" gives 0 to 9, "bytes=95-200"
// gives 95 to 99 and "bytes=100-" is Unsatisfiable.
std::pair<RangeKind, ByteRange> parse_byte_range(std::string_view header, std::size_t size) {
  const std::pair<RangeKind, ByteRange> whole{RangeKind::Whole, {}};
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  header = trim(header);
  if (!header.starts_with("bytes=")) return whole;
  const std::string_view spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return whole;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  auto number = [](std::string_view v, std::size_t& out) {
    // Eighteen digits reach at most 999999999999999999, which fits a 64-bit size_t, so the sum
    // below needs no overflow test. A longer number makes the header count as unreadable.
    if (v.empty() || v.size() > 18) return false;
    out = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  const std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  std::size_t first = 0, last = 0;
  if (a.empty()) {  // the last N bytes
    if (!number(b, last) || last == 0) return whole;
    if (size == 0) return {RangeKind::Unsatisfiable, {}};
    // Asking for more than there is gives the whole body as a partial range: the last 500 of 100
    // bytes are 0 to 99.
    const std::size_t n = std::min(last, size);
    return {RangeKind::Partial, {size - n, size - 1}};
  }
  if (!number(a, first)) return whole;
  if (b.empty()) {
    // An empty body would make size - 1 wrap around. Zero stands in for it, and the test of first
    // against size below then reports the range as Unsatisfiable.
    last = size == 0 ? 0 : size - 1;
  } else if (!number(b, last) || last < first) {
    return whole;
  }
  if (first >= size) return {RangeKind::Unsatisfiable, {}};
  return {RangeKind::Partial, {first, std::min(last, size - 1)}};
}

// Puts the byte arrays back where the page's encode left {marker: n}, walking objects and arrays
// in place. An object with further members beside the marker is treated as ordinary data. On false
// some markers may already have been replaced, so the value should be dropped. An index may occur
// more than once, because each use copies the bytes.
bool restore_bytes(nlohmann::json& value, const std::vector<nlohmann::json::binary_t>& bytes) {
  if (value.is_object()) {
    if (value.size() == 1 && value.contains(kBytesMarker)) {
      const auto& index = value[kBytesMarker];
      // Negative numbers, fractions and texts fail the unsigned test, which must pass before the
      // index is read and compared with the list.
      if (!index.is_number_unsigned() || index.get<std::size_t>() >= bytes.size()) return false;
      // index refers into the object being replaced. The new binary value is complete before the
      // assignment, and index must not be used after it.
      value = nlohmann::json::binary(bytes[index.get<std::size_t>()]);
      return true;
    }
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!restore_bytes(*it, bytes)) return false;
  } else if (value.is_array()) {
    for (auto& v : value)
      if (!restore_bytes(v, bytes)) return false;
  }
  return true;
}

}  // namespace velmora::host::gtk
