/*
 * Runs the update check and the install as two separate steps that share one slot. The check
 * builds an endpoint from the server address and the software identifier, asks it through an
 * Updater, and parks a found release in the slot under its mutex. The install takes that release
 * out again, so it needs an earlier successful check. Progress goes to the caller as small JSON
 * texts, while failures are both logged and returned.
 */
#include "update/UpdateCommands.h"

#include "update/Http.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::update {

namespace {

// Unicode white space, as trimmed from the server address.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Gives the byte length of the white space starting at i, or 0 when there is none. The cast
  // matters because plain char may be signed, which would make bytes from 0x80 up negative.
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = s.substr(i);
  for (std::string_view ws : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                              "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                              "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                              "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
    if (rest.substr(0, ws.size()) == ws) return ws.size();
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    auto n = white_space_at(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  // From the end: find the last position that is not white space.
  for (;;) {
    // UTF-8 is matched forwards, so the start of the last character is guessed at 1, 2 and 3 bytes
    // from the end. The match must fill the whole tail: for " x" the guess 2 finds a space of
    // length 1, not 2, and nothing is cut. A tail of C2 A0 fails at 1 and is removed at 2.
    bool trimmed = false;
    for (std::size_t len : {1u, 2u, 3u}) {
      if (s.size() >= len && white_space_at(s, s.size() - len) == len) {
        s.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return s;
}

}  // namespace

Result<Url> update_endpoint_url(std::string_view server, std::string_view slug) {
  std::string_view base = trim_unicode(server);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The prefix comparison is case-sensitive and looks at position 0 alone, so an address with an
  // upper-case scheme is refused.
  if (base.rfind("https://", 0) != 0 && base.rfind("http://", 0) != 0) return make_error("更新服务器地址必须是 http 或 https");
  if (slug.empty()) return make_error("软件标识无效");
  // With these characters alone the identifier cannot add a path segment, a query or a placeholder
  // of its own to the address.
  for (char c : slug)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return make_error("软件标识无效");
  // Longer than the client can ask for: named here, before the request
  // would fail for a reason that does not mention the address. Parsing may
  // lengthen it (percent-encoding), so the parsed form is held to it too.
  const std::string too_long = "更新服务器地址过长：上限为 " + std::to_string(kMaxUrlBytes) + " 字节";
  if (base.size() > kMaxUrlBytes) return make_error(too_long);
  std::string text(base);
  text += "/api/software/updates/";
  text += slug;
  // The placeholders stay in the address here; fill_endpoint replaces them when the Updater sends
  // the request.
  text += "/{{target}}/{{arch}}/{{current_version}}";
  auto url = parse_url(text);
  if (!url) return make_error("更新地址无效：" + url.error());
  if (url->href().size() > kMaxUrlBytes) return make_error(too_long);
  return url;
}

long update_time_limit(std::optional<uint64_t> timeout_ms) {
  if (!timeout_ms) return 5000;
  // For example, 200 becomes 1000, 60000 becomes 30000, and 8000 stays as it is.
  return static_cast<long>(std::clamp<uint64_t>(*timeout_ms, 1000, 30000));
}

std::string UpdateCheckResult::json() const {
  using nlohmann::json;
  // Put together by hand because a default nlohmann object sorts its keys, which would move
  // currentVersion to the front. Dumping each string still gives the quotes and escapes.
  return std::string("{\"version\":") + json(version).dump() + ",\"currentVersion\":" + json(current_version).dump() +
         ",\"notes\":" + (notes ? json(*notes).dump() : "null") + "}";
}

Result<std::optional<UpdateCheckResult>> check_for_update(bool configured, const UpdaterSettings& settings,
                                                          std::string_view server, std::string_view slug,
                                                          std::optional<uint64_t> timeout_ms, PendingUpdateState& state,
                                                          const UpdateLog& log) {
  // This refusal is returned without a log line, unlike the failures below that go through fail.
  if (!configured) return make_error("本构建未启用自动更新");
  auto fail = [&](const std::string& text) -> Result<std::optional<UpdateCheckResult>> {
    log("检查失败：" + text);
    return make_error(text);
  };
  auto endpoint = update_endpoint_url(server, slug);
  if (!endpoint) return fail(endpoint.error());
  UpdaterBuilder builder(settings);
  // The builder takes https alone, so an http address that passed update_endpoint_url ends here as
  // a logged failure.
  if (auto r = builder.endpoints({*endpoint}); !r) return fail(r.error());
  builder.timeout(update_time_limit(timeout_ms));
  auto updater = builder.build();
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<UpdateCheckResult>{};

  // The texts are copied out before the handle is moved into the slot, since the moved-from
  // strings can no longer be relied on.
  UpdateCheckResult result{(*found)->version, (*found)->current_version, (*found)->notes};
  {
    // The lock covers just the hand-over, not the request before it, so a slow server does not
    // block an install.
    std::lock_guard lock(state.mutex);
    state.slot = std::move(**found);
  }
  return std::optional<UpdateCheckResult>(std::move(result));
}

std::string started_message(std::optional<uint64_t> c) {
  return "{\"event\":\"started\",\"contentLength\":" + (c ? std::to_string(*c) : std::string("null")) + "}";
}

std::string progress_message(uint64_t downloaded, std::optional<uint64_t> c) {
  return "{\"event\":\"progress\",\"downloaded\":" + std::to_string(downloaded) +
         ",\"contentLength\":" + (c ? std::to_string(*c) : std::string("null")) + "}";
}

std::string finished_message() { return "{\"event\":\"finished\"}"; }

Result<void> install_update(const UpdaterSettings& settings, PendingUpdateState& state, const UpdateLog& log,
                            const InstallHooks& hooks) {
  std::optional<UpdateHandle> handle;
  {
    std::lock_guard lock(state.mutex);
    // Swapping with an empty optional takes the release and clears the slot in one locked step. A
    // second install then finds nothing, and after a failed one a new check is needed.
    handle.swap(state.slot);
  }
  if (!handle) return make_error("没有待安装的更新");
  const std::string version = handle->version;

  bool started = false;
  uint64_t downloaded = 0;
  auto send = [&](std::string text) {
    if (hooks.send) hooks.send(std::move(text));
  };
  // The handle carries its own package address; no endpoint is needed.
  UpdaterBuilder builder(settings);
  builder.timeout(handle->timeout_ms);
  auto updater = builder.build();
  Result<void> installed = updater ? updater->download_and_install(
                                         *handle,
                                         [&](uint64_t n, std::optional<uint64_t> size) {
                                           // The size is first known with the first piece, so the
                                           // started message waits for it. Pieces of 1000 and 500
                                           // bytes give started, then progress 1000 and progress
                                           // 1500.
                                           if (!started) {
                                             started = true;
                                             send(started_message(size));
                                           }
                                           downloaded += n;
                                           send(progress_message(downloaded, size));
                                         },
                                         [&] { send(finished_message()); }, hooks.executable)
                                   : Result<void>(make_error(updater.error()));
  if (!installed) {
    std::string message = "安装 " + version + " 失败：" + installed.error();
    log(message);
    return make_error(message);
  }
  log("已安装 " + version + "，重新启动");
  if (hooks.restart) {
    // By now the new executable is in place, so an error from here means that the restart failed,
    // not the install.
    if (auto r = hooks.restart(); !r) {
      std::string message = "已安装 " + version + "，但重新启动失败：" + r.error();
      log(message);
      return make_error(message);
    }
  }
  return {};
}

}  // namespace velmora::update
