// The seven raw-session commands.
//
// Completed by the raw-session work (native/src/raw): until it lands, every
// command answers one fixed error text after its arguments are obtained.
#include "app/Commands.h"

#include <vector>

namespace velmora::app {
namespace {

constexpr const char* kNotReady = "原始数据文件功能尚未提供";

}  // namespace

CommandResult save_zuzu_raw_session(host::Invocation& call) {
  auto account = call.arg<std::string>("accountId");
  if (!account) return make_error(account.error());
  auto session = call.arg<std::string>("sessionId");
  if (!session) return make_error(session.error());
  auto samples = call.arg<Json>("samples");
  if (!samples) return make_error(samples.error());
  return make_error(kNotReady);
}

CommandResult read_zuzu_raw_session(host::Invocation& call) {
  auto account = call.arg<std::string>("accountId");
  if (!account) return make_error(account.error());
  auto session = call.arg<std::string>("sessionId");
  if (!session) return make_error(session.error());
  return make_error(kNotReady);
}

CommandResult read_zuzu_raw_sessions(host::Invocation& call) {
  auto accounts = call.arg<std::vector<std::string>>("accountIds");
  if (!accounts) return make_error(accounts.error());
  return make_error(kNotReady);
}

CommandResult restore_zuzu_raw_sessions(host::Invocation& call) {
  auto sessions = call.arg<Json::object_t>("sessions");
  if (!sessions) return make_error(sessions.error());
  return make_error(kNotReady);
}

CommandResult save_thorax_raw_session(host::Invocation& call) { return save_zuzu_raw_session(call); }

CommandResult read_thorax_raw_session(host::Invocation& call) { return read_zuzu_raw_session(call); }

CommandResult restore_zuzu_training_raw_sessions(host::Invocation& call) {
  auto sessions = call.arg<Json::object_t>("sessions");
  if (!sessions) return make_error(sessions.error());
  auto thorax = call.arg<Json::object_t>("thoraxSessions");
  if (!thorax) return make_error(thorax.error());
  return make_error(kNotReady);
}

}  // namespace velmora::app
