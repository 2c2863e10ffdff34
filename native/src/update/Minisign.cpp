/*
 * Parses minisign keys and signatures and checks them with libsodium. The parsers turn text into
 * fixed-size fields and refuse any other length; a MinisignVerifier then takes the message in
 * pieces through update, and finish gives the verdict. A prehashed signature feeds a running hash,
 * while the plain form collects the whole message in memory. finish closes that hash, so it is
 * called once, after the last update.
 */
#include "update/Minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace velmora::update {

namespace {

bool sodium_ready() {
  // sodium_init answers 0 the first time and 1 when already initialised, so only a negative value
  // is a failure. The static keeps the first answer for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Decoded bytes never outnumber the Base64 characters, so this size is enough; it is cut to the
  // real length below.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // The listed whitespace is skipped. With a null end pointer, any text left over after the Base64
  // makes the call fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Blank lines are dropped and a trailing CR is removed, so the callers' line indexes count
// non-blank lines, whatever the line endings.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string key_id_hex(const std::array<uint8_t, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  char buf[17];
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // in buf[16]. The id bytes 01 02 ... 08 come out as 0807060504030201.
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(buf, 16);
}

// The text is decoded twice: the outer Base64 gives the whole key file, and the first line in it
// that is not an untrusted comment holds the key itself in Base64.
Result<MinisignKey> parse_minisign_key(std::string_view config_text) {
  auto file = base64_decode(config_text);
  if (!file) return make_error("invalid updater public key: not Base64");
  auto lines = lines_of(*file);
  std::string key_line;
  for (const auto& line : lines)
    if (!starts_with(line, "untrusted comment:")) {
      key_line = line;
      break;
    }
  auto raw = base64_decode(key_line);
  // 42 bytes are the two algorithm letters, the 8-byte key id and the 32-byte public key.
  if (key_line.empty() || !raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return make_error("invalid updater public key: not a minisign public key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  // Declared outside the branch because text is re-pointed at it and is read until the lines have
  // been copied.
  std::string decoded;
  // Both forms are accepted: the signature file as it is, known by its comment marker, or the
  // whole file wrapped in Base64.
  if (text.find("untrusted comment:") == std::string_view::npos) {
    auto d = base64_decode(text);
    if (!d) return make_error("invalid signature: not a minisign signature");
    decoded = std::move(*d);
    text = decoded;
  }
  auto lines = lines_of(text);
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: "))
    return make_error("invalid signature: not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are two algorithm letters, the 8-byte key id and the 64-byte signature; the global
  // signature has no header.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return make_error("invalid signature: not a minisign signature");
  MinisignSignature out;
  // The case of the second letter decides: with 'd' the message itself was signed, with 'D' its
  // hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    out.prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    out.prehashed = true;
  else
    return make_error("invalid signature: unsupported signature algorithm");
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

struct MinisignVerifier::State {
  crypto_generichash_state hash;
  std::string message;  // plain form only
};

MinisignVerifier::MinisignVerifier(MinisignKey key, MinisignSignature signature)
    : key_(key), sig_(std::move(signature)), state_(std::make_unique<State>()) {
  // A failure is not reported here; finish asks again and turns it into an error.
  sodium_ready();
  // The digest length is part of the hash's setup and must equal the size finish asks for.
  if (sig_.prehashed) crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

MinisignVerifier::~MinisignVerifier() = default;

Result<void> MinisignVerifier::check_key() const {
  // Equal ids only show that the right key was picked; they prove nothing about the message.
  if (sig_.key_id != key_.key_id)
    return make_error("the signature was made with another key (key id " + key_id_hex(sig_.key_id) + ", expected " +
                      key_id_hex(key_.key_id) + ")");
  return {};
}

void MinisignVerifier::update(std::string_view bytes) {
  if (sig_.prehashed)
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  else
    state_->message.append(bytes);
}

Result<void> MinisignVerifier::finish() {
  if (!sodium_ready()) return make_error("signature check unavailable");
  if (auto r = check_key(); !r) return r;
  int rc;
  if (sig_.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state_->hash, digest, sizeof digest);
    rc = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig_.signature.data(), reinterpret_cast<const unsigned char*>(state_->message.data()),
                                     state_->message.size(), key_.key.data());
  }
  if (rc != 0) return make_error("the signature does not match the package");
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix, so a 20-byte comment makes 84 bytes. This ties the comment to this signature.
  std::string global(reinterpret_cast<const char*>(sig_.signature.data()), 64);
  global += sig_.trusted_comment;
  if (crypto_sign_verify_detached(sig_.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key_.key.data()) != 0)
    return make_error("the signature's trusted comment does not match");
  return {};
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view message) {
  MinisignVerifier v(key, sig);
  v.update(message);
  return v.finish();
}

}  // namespace velmora::update
