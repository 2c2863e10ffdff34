// Minisign signatures, checked with libsodium: the public key in the form the
// configuration carries it (the Base64 text of a minisign public-key file),
// signature files in the plain ("Ed") and prehashed ("ED", BLAKE2b-512) forms,
// the key id matched, and the signature over the trusted comment checked.
#pragma once

#include "common/Result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::update {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

/// The configured key: Base64 of the key file ("untrusted comment: ..." and
/// the key line).
Result<MinisignKey> parse_minisign_key(std::string_view config_text);

/// A signature file's text (as minisign writes it), or that text in Base64.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

/// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_hex(const std::array<uint8_t, 8>& id);

/// Checks a signature over a message fed in pieces; the prehashed form is
/// hashed as it streams, the plain form keeps the message.
class MinisignVerifier {
 public:
  MinisignVerifier(MinisignKey key, MinisignSignature signature);
  ~MinisignVerifier();
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;

  /// Fails at once when the signature was made with another key.
  Result<void> check_key() const;
  void update(std::string_view bytes);
  Result<void> finish();

 private:
  struct State;
  MinisignKey key_;
  MinisignSignature sig_;
  std::unique_ptr<State> state_;
};

/// One-shot check over a whole message.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view message);

}  // namespace velmora::update
