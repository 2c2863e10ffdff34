/*
 * Finds a newer release and puts its package in place of the executable. UpdaterBuilder checks the
 * endpoints and the public key and yields an Updater, whose check fills in an endpoint, fetches
 * the description and turns it into an UpdateHandle. The install streams the handle's package into
 * a locked file beside the executable, verifies signature and file type, and then renames it into
 * place. The lock is what remove_install_leftovers uses to tell a running install from an
 * abandoned file. Until the rename, a failure leaves the old executable untouched.
 */
#include "update/Updater.h"

#include "common/KillPoint.h"
#include "common/OsError.h"
#include "update/Version.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace velmora::update {

namespace {

// The search goes on behind the inserted text, so a value that contains the token itself is not
// expanded again and the loop ends. The token must not be empty, as an empty one would match
// forever.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

// A bare file name gives ".", "/velmora" gives "/", and "/opt/app/velmora" gives "/opt/app".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The staged package's name beside the executable: the prefix and the six
// characters mkstemp puts in place of "XXXXXX".
constexpr std::string_view kStagedPrefix = ".velmora-update-";

// The prefix has 16 characters, so a matching name has exactly 22. The strict test keeps the
// clean-up from deleting other files that merely start alike.
bool is_staged_package_name(std::string_view name) {
  if (name.size() != kStagedPrefix.size() + 6 || !name.starts_with(kStagedPrefix)) return false;
  for (char c : name.substr(kStagedPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

void remove_install_leftovers(const std::string& executable) {
  const std::string dir = parent_of(executable);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // closedir also closes the descriptor its stream was given, so the stream gets a duplicate and
  // dfd stays open for openat and unlinkat.
  DIR* listing = ::fdopendir(::dup(dfd));
  if (!listing) {
    ::close(dfd);
    return;
  }
  // Names are collected first, so that the directory is not changed while it is being read.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing))
    if (is_staged_package_name(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(listing);
  for (const auto& name : names) {
    // Only a regular file no running install holds (an install keeps its
    // staged file locked until it ends; a killed one's lock went with it).
    int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps the open from hanging on a
    // named pipe.
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      kill_point("unlink", dir + "/" + name);
      (void)::unlinkat(dfd, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::close(dfd);
}

std::string fill_endpoint(std::string href, const UpdaterSettings& s) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"target", s.target}, {"arch", s.arch},
                                    {"current_version", s.current_version}}) {
    replace_all(href, "{{" + name + "}}", value);
    // Parsing an address may percent-encode the braces, so both spellings of the token are
    // replaced.
    replace_all(href, "%7B%7B" + name + "%7D%7D", value);
  }
  return href;
}

bool is_x86_64_executable(std::string_view h) {
  // The last field read is the machine number in bytes 18 and 19, hence at least 20 bytes.
  if (h.size() < 20) return false;
  if (h.substr(0, 4) != "\x7f" "ELF") return false;
  if (h[4] != 2 || h[5] != 1) return false;  // 64-bit, little-endian
  // Puts two bytes together with the low one first: 3E 00 gives 62.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(h[at])) | (static_cast<unsigned>(static_cast<unsigned char>(h[at + 1])) << 8); };
  unsigned type = u16(16), machine = u16(18);
  return (type == 2 || type == 3) && machine == 62;  // an executable (or PIE) for x86-64
}

Result<std::optional<UpdateHandle>> read_release_description(const HttpResponse& response,
                                                             const std::string& current_version) {
  if (response.status == 204) return std::optional<UpdateHandle>{};
  if (response.status < 200 || response.status >= 300)
    return make_error("the update server answered with status " + std::to_string(response.status));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(response.body);
  } catch (const std::exception&) {
    return make_error("the release description is not valid JSON");
  }
  if (!doc.is_object()) return make_error("the release description is not a JSON object");
  // A value of another type counts as absent: a version given as a number is reported as no
  // version, and a numeric notes field is dropped.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version_text = text("version");
  if (!version_text) return make_error("the release description has no version");
  auto version = parse_semver(*version_text);
  if (!version) return make_error("the release description's version is not a semantic version: " + *version_text);
  auto current = parse_semver(current_version);
  if (!current) return make_error("the running version is not a semantic version: " + current_version);
  // Decided before the url and signature are looked at, so a description of the same or an older
  // release may lack them and still means no update.
  if (compare_semver(*version, *current) <= 0) return std::optional<UpdateHandle>{};

  UpdateHandle handle;
  handle.version = *version_text;
  handle.current_version = current_version;
  handle.notes = text("notes");
  handle.pub_date = text("pub_date");
  auto url = text("url");
  auto signature = text("signature");
  if (!url || url->empty()) return make_error("the release description has no package url");
  if (!signature) return make_error("the release description has no signature");
  auto parsed_url = parse_url(*url);
  if (!parsed_url || parsed_url->scheme != "https") return make_error("the package url must be an https address");
  // Parsed during the check, so a malformed signature is reported before any package is
  // downloaded.
  auto sig = parse_minisign_signature(*signature);
  if (!sig) return make_error(sig.error());
  handle.url = parsed_url->href();
  handle.signature = std::move(*sig);
  return std::optional<UpdateHandle>(std::move(handle));
}

Result<void> UpdaterBuilder::endpoints(const std::vector<Url>& urls) {
  std::vector<std::string> hrefs;
  for (const auto& url : urls) {
    if (url.scheme != "https") return make_error("The configured updater endpoint must use a secure protocol like `https`.");
    hrefs.push_back(url.href());
  }
  // The list is replaced only after all addresses have passed; one refused address leaves the
  // earlier list as it was.
  endpoints_ = std::move(hrefs);
  return {};
}

Result<Updater> UpdaterBuilder::build() const {
  // The key is parsed on each build, so a bad key fails before any request. An empty endpoint list
  // is no error here, because an install does without one and check reports it.
  auto key = parse_minisign_key(settings_.pubkey);
  if (!key) return make_error(key.error());
  Updater u;
  u.settings_ = settings_;
  u.key_ = *key;
  u.endpoints_ = endpoints_;
  u.timeout_ms_ = timeout_ms_;
  return u;
}

Result<std::optional<UpdateHandle>> Updater::check() const {
  std::string last_error = "no updater endpoint is configured";
  for (const auto& endpoint : endpoints_) {
    auto response = http_get(fill_endpoint(endpoint, settings_), timeout_ms_, settings_.http);
    // Only a request without a response moves on to the next endpoint. Once a server has answered,
    // its answer is final, even an error status or an unreadable description.
    if (!response) {
      last_error = response.error();
      continue;
    }
    auto found = read_release_description(*response, settings_.current_version);
    // The limit travels with the handle, so the later install uses the same one for connecting and
    // receiving headers.
    if (found && *found) (*found)->timeout_ms = timeout_ms_;
    return found;
  }
  return make_error(last_error);
}

Result<void> Updater::download_and_install(const UpdateHandle& handle,
                                           const std::function<void(uint64_t, std::optional<uint64_t>)>& on_piece,
                                           const std::function<void()>& on_finished,
                                           const std::string& executable) const {
  // The package goes into a fresh file beside the executable, so that the
  // final rename replaces it in one step.
  std::string dir = parent_of(executable);
  std::string staged = dir + "/" + std::string(kStagedPrefix) + "XXXXXX";
  kill_point("create", staged);
  // mkostemp writes the chosen characters into the string itself, so from here on staged holds the
  // real file name.
  int fd = ::mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0) return make_error("the update cannot be prepared: " + os_error_text(errno));
  // Each early return below relies on this to delete the staged file and close it. It holds
  // references, so it sees the later change of fd to -1.
  struct Cleanup {
    int& fd;
    std::string& path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) {
        kill_point("unlink", path);
        ::unlink(path.c_str());
      }
      if (fd >= 0) ::close(fd);
    }
  } cleanup{fd, staged};
  // Held while it is written and checked, so that the clean-up of another
  // start leaves it alone (and takes it once a kill has let go of it).
  struct stat held {};
  // A clean-up may have locked and unlinked the file between its creation and this lock. The link
  // count is then 0, and there would be no name left to rename.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || held.st_nlink == 0)
    return make_error("the update cannot be prepared: " + os_error_text(errno ? errno : ENOENT));

  MinisignVerifier verifier(key_, handle.signature);
  std::string head;
  DownloadLimits limits = settings_.download;
  limits.connect_and_headers_ms = handle.timeout_ms;
  auto downloaded = http_download(handle.url, limits, settings_.http,
                                  [&](std::string_view piece, std::optional<uint64_t> size) -> Result<void> {
                                    // The start of the package may be spread over pieces: after
                                    // one of 10 bytes, up to 54 are taken from the next.
                                    if (head.size() < 64) head.append(piece.substr(0, 64 - head.size()));
                                    std::string_view rest = piece;
                                    // A write may take fewer bytes than asked for, so the loop
                                    // goes on with the remainder, and an interrupted call is
                                    // repeated.
                                    while (!rest.empty()) {
                                      kill_point("write", staged);
                                      ssize_t n = ::write(fd, rest.data(), rest.size());
                                      if (n < 0) {
                                        if (errno == EINTR) continue;
                                        return make_error("the package cannot be written: " + os_error_text(errno));
                                      }
                                      rest.remove_prefix(static_cast<std::size_t>(n));
                                    }
                                    if (handle.signature.prehashed) verifier.update(piece);
                                    on_piece(piece.size(), size);
                                    return {};
                                  });
  if (!downloaded) return downloaded;
  // This reports the end of the transfer alone; the signature and the file type are still
  // unchecked and may yet fail the install.
  on_finished();

  if (handle.signature.prehashed) {
    if (auto r = verifier.finish(); !r) return r;
  } else {
    // The plain form signs the whole message at once: check it over the
    // written file, mapped rather than read into memory.
    if (auto r = verifier.check_key(); !r) return r;
    struct stat fst {};
    if (::fstat(fd, &fst) != 0) return make_error("the update cannot be prepared: " + os_error_text(errno));
    std::string_view message;
    void* map = nullptr;
    // mmap refuses a length of zero, so an empty file is checked as an empty message and map stays
    // null, which skips the munmap.
    if (fst.st_size > 0) {
      map = ::mmap(nullptr, static_cast<std::size_t>(fst.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map == MAP_FAILED) return make_error("the update cannot be prepared: " + os_error_text(errno));
      message = std::string_view(static_cast<const char*>(map), static_cast<std::size_t>(fst.st_size));
    }
    auto r = verify_minisign(key_, handle.signature, message);
    // Unmapped before the result is looked at, so that a failed check releases the mapping too.
    if (map) ::munmap(map, static_cast<std::size_t>(fst.st_size));
    if (!r) return r;
  }
  if (!is_x86_64_executable(head)) return make_error("the package is not an x86-64 Linux executable");

  // Same permissions as the executable it replaces.
  struct stat st {};
  mode_t mode = 0755;
  // mkostemp creates the file with mode 0600, which could not be executed. If the old executable
  // cannot be examined, 0755 stands.
  if (::stat(executable.c_str(), &st) == 0) mode = st.st_mode & 07777;
  kill_point("chmod", staged);
  if (::fchmod(fd, mode) != 0) return make_error("the update cannot be prepared: " + os_error_text(errno));
  kill_point("fsync", staged);
  // The contents must reach the disk before the rename; otherwise a power loss could leave the
  // executable's name on an incomplete file.
  if (::fsync(fd) != 0) return make_error("the update cannot be prepared: " + os_error_text(errno));
  ::close(fd);
  // Tells the clean-up that the descriptor is closed, as its number may already belong to another
  // file.
  fd = -1;
  kill_point("rename", staged + " -> " + executable);
  if (::rename(staged.c_str(), executable.c_str()) != 0)
    return make_error("the executable cannot be replaced: " + os_error_text(errno));
  // After the rename the staged name no longer exists, so there is nothing to unlink.
  cleanup.keep = true;
  // Syncing the directory makes the rename itself durable. A failure here is ignored because the
  // new executable is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    kill_point("fsync dir", dir);
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace velmora::update
