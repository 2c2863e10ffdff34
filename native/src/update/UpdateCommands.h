// The two update commands as plain functions over the updater component, the
// pending-update slot and the update log, so that they can be tested without
// a window: the check (endpoint, time limit, "检查失败：" log lines, the slot)
// and the install (channel messages, "已安装 " / "安装 ... 失败：" lines,
// restart).
#pragma once

#include "common/Result.h"
#include "update/UpdateLog.h"
#include "update/Updater.h"
#include "update/Url.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::update {

/// The slot in which a found update waits for the install.
struct PendingUpdateState {
  std::mutex mutex;
  std::optional<UpdateHandle> slot;
};

/// The update endpoint for a server address and a software identifier.
Result<Url> update_endpoint_url(std::string_view server, std::string_view slug);

/// The check's time limit: 5000 ms by default, clamped to 1000..30000.
long update_time_limit(std::optional<uint64_t> timeout_ms);

struct UpdateCheckResult {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  /// {"version":...,"currentVersion":...,"notes":...} in this order.
  std::string json() const;
};

/// `app_update_check`: nothing when there is no update.
Result<std::optional<UpdateCheckResult>> check_for_update(bool configured, const UpdaterSettings& settings,
                                                          std::string_view server, std::string_view slug,
                                                          std::optional<uint64_t> timeout_ms, PendingUpdateState& state,
                                                          const UpdateLog& log);

/// The JSON texts of the download messages, "event" first.
std::string started_message(std::optional<uint64_t> content_length);
std::string progress_message(uint64_t downloaded, std::optional<uint64_t> content_length);
std::string finished_message();

struct InstallHooks {
  /// Hands one message to the channel; failures are ignored.
  std::function<void(std::string json_text)> send;
  /// The executable path captured at start-up.
  std::string executable;
  /// Runs the exit handling and starts the program again; answers only when
  /// that did not happen.
  std::function<Result<void>()> restart;
};

/// `app_update_install`: answers only when the install failed (or, where the
/// restart hook returns, once the restart was asked for).
Result<void> install_update(const UpdaterSettings& settings, PendingUpdateState& state, const UpdateLog& log,
                            const InstallHooks& hooks);

}  // namespace velmora::update
