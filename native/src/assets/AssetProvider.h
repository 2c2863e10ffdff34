// The embedded frontend: the compressed asset table compiled into the program,
// the provider interface through which the host reads it, and the serving rules
// that turn a request path of the application's own origin into a response
// (key and fallbacks, content type, extra headers, and the page policy with
// the script hashes on HTML pages).
//
// The table is constant data: keys and Brotli streams live in the executable's
// read-only data and nothing is unpacked until a file is asked for. Every
// lookup decodes into a fresh buffer, so the provider may be used from any
// thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::assets {

// One source of the page policy: "'sha256-<base64>'" (53 characters).
struct CspScriptHash {
  enum class Kind : std::uint8_t { ScriptSrc = 0, StyleSrc = 1 };
  Kind kind = Kind::ScriptSrc;
  std::string_view source;
};

// One file of the frontend build: its "/"-prefixed key and its bytes as one
// Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// The hash-indexed part of a map (entries or pages): one displacement pair per
// bucket, bucket count = ceil(n / 5).
struct PageHashes {
  std::string_view key;
  std::span<const CspScriptHash> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;       // in index order
  std::uint64_t hash_key = 0;                // k1 of SipHash-1-3 (k0 = 0)
  std::span<const Displacement> displacements;
  std::span<const CspScriptHash> script_hashes;  // one per ".js" file
  std::span<const PageHashes> pages;          // page map, same hash key
  std::span<const Displacement> page_displacements;
};

// Perfect-hash slot of `key` in a map of `n` entries over `displacements`;
// nullopt for an empty map. The caller still compares the key at that slot.
std::optional<std::size_t> perfect_hash_slot(std::string_view key, std::uint64_t hash_key,
                                             std::span<const Displacement> displacements,
                                             std::size_t n);

// SipHash-1-3, 128-bit output, as (first, second) 64-bit halves.
std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                      std::string_view data);

// The host's interface over the table.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Called once when the host starts.
  virtual void on_setup() const {}
  // The uncompressed bytes of `key` ("/"-prefixed), or nothing.
  virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
  // Every (key, stored compressed data) pair.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const = 0;
  // Every global script hash, then the page's own hashes.
  virtual std::vector<CspScriptHash> script_hashes_for(std::string_view page_key) const = 0;
};

// The provider over a compiled table.
class TableAssetProvider final : public AssetProvider {
 public:
  explicit TableAssetProvider(const AssetTable& table) : table_(&table) {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override;
  std::vector<CspScriptHash> script_hashes_for(std::string_view page_key) const override;
  // The stored entry of `key` without decoding it.
  const AssetEntry* find(std::string_view key) const;
  const AssetTable& table() const { return *table_; }

 private:
  const AssetTable* table_;
};

// Decodes one Brotli stream (4096-byte windows, initial capacity = input size).
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data);

// What the configuration contributes to every response: the policy directives
// (name, sources separated by single blanks) and the extra headers, in the
// order they are sent.
struct ServePolicy {
  std::vector<std::pair<std::string, std::string>> csp_directives;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct AssetResponse {
  int status = 200;                 // 200, or 404 when nothing matched
  std::string key;                  // the key that was served
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers and, for pages, the policy
  std::vector<std::uint8_t> body;
};

// Path of a request to its key: drop one trailing "/", percent-decode, drop
// one leading "/", empty means "index.html"; "/" plus the components joined
// by "/" (a backslash also separates).
std::string path_to_key(std::string_view path);

// Content type from the key's extension.
std::string_view content_type_for(std::string_view key);

// The Content-Security-Policy of a page: the directives with script-src
// extended by "'self'" (when absent) and the page's script hashes.
std::string render_page_policy(const ServePolicy& policy, std::span<const CspScriptHash> hashes);

// The serving rules: key and fallbacks (key, key + ".html", key +
// "/index.html", "/index.html"), content type, the extra headers on every
// response and the policy on ".html" keys.
AssetResponse serve(const AssetProvider& provider, std::string_view path, const ServePolicy& policy);

}  // namespace velmora::assets
