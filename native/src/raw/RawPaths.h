// How the raw module names its folders: the data folder without trailing
// slashes, a path's parent, and the staged tree of a root beside the live
// one. Every file of the module names them here, so that a tree staged by
// one step is the tree the next step looks for.
#pragma once

#include "raw/RawSessions.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::raw {

/// The mark between a root's name and the uuid of its staged tree, and of
/// the live root kept aside while a restore exchanges them.
inline constexpr std::string_view kStagedRootMark = ".restore-";
inline constexpr std::string_view kPreviousRootMark = ".previous-";

/// `path` without trailing slashes ("/" stays "/").
inline std::string trim_dir(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

/// The data folder as the host resolves it, without trailing slashes; an
/// error carries the host's own text.
inline Result<std::string> raw_data_dir(const RawContext& ctx) {
  auto data = ctx.data_dir();
  if (!data) return make_error(data.error());
  return trim_dir(std::move(*data));
}

/// The folder holding `path`: empty for a bare name, "/" at the top.
inline std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

/// "<data>/<root>.restore-<uuid>": the tree staged for `root` beside the
/// live root in the data folder `data`.
inline std::string staged_root_dir(const std::string& data, std::string_view root, const std::string& uuid) {
  return data + "/" + std::string(root) + std::string(kStagedRootMark) + uuid;
}

/// "<data>/<root>.previous-<uuid>": the live root kept aside by the restore
/// `uuid`.
inline std::string previous_root_dir(const std::string& data, std::string_view root, const std::string& uuid) {
  return data + "/" + std::string(root) + std::string(kPreviousRootMark) + uuid;
}

/// The three folders of one root during the restore `uuid`, siblings in the
/// data folder: the live root, the staged tree and the live root kept aside.
struct RootPaths {
  std::string name;
  std::string live, restore, previous;
};

inline RootPaths root_paths(const std::string& data, std::string_view root, const std::string& uuid) {
  return RootPaths{std::string(root), data + "/" + std::string(root), staged_root_dir(data, root, uuid),
                   previous_root_dir(data, root, uuid)};
}

/// The uuid in a name "<prefix><uuid><suffix>" (a lower-case 8-4-4-4-12
/// uuid, as the restore makes them), or nothing.
inline std::optional<std::string> uuid_between(std::string_view name, std::string_view prefix,
                                               std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  auto uuid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (uuid.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(uuid);
}

}  // namespace velmora::raw
