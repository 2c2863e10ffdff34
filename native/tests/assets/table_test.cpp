// The generated table over the fixture tree: every file round-trips byte for
// byte, one policy hash per script file, and the decoder rejects damaged data.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "assets/AssetProvider.h"

namespace velmora::assets {
const AssetTable& fixture_asset_table();
}

using namespace velmora::assets;
namespace fs = std::filesystem;

namespace {

// Maps each table key to the raw bytes on disk. A key is "/" plus the path relative to the root,
// in generic form so that the separators are forward slashes on every platform.
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> out;
  const fs::path root = VELMORA_FIXTURE_DIR;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Binary mode keeps line endings untouched; a translated byte would break the comparisons and
    // the hashes.
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    // For an empty file this inserts nothing and sets failbit on ss, yet ss.str() still gives the
    // empty string that is wanted.
    ss << in.rdbuf();
    out[std::string("/").append(fs::relative(e.path(), root).generic_string())] = ss.str();
  }
  return out;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The macro counts the terminating NUL, so b64 can be appended as a C string below.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  // In and out parameter: it carries the capacity into the encoder and the real size out, to which
  // the buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size, out.data()));
  out.resize(size);
  return out;
}

}  // namespace

TEST(FixtureTable, EveryFileRoundTripsByteForByte) {
  const TableAssetProvider provider(fixture_asset_table());
  const auto files = fixture_files();
  ASSERT_FALSE(files.empty());
  // Equal counts and the lookups in both directions together show that no file is missing and no
  // entry is surplus.
  EXPECT_EQ(provider.entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    const auto got = provider.lookup(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(std::string(got->begin(), got->end()), bytes) << key;
  }
  for (const auto& [key, data] : provider.entries()) {
    EXPECT_TRUE(files.count(std::string(key))) << key;
    EXPECT_FALSE(data.empty()) << key;  // stored compressed, even when empty
  }
}

TEST(FixtureTable, KeysCompareWholeAndByteForByte) {
  const TableAssetProvider provider(fixture_asset_table());
  using namespace std::string_view_literals;
  // The sv literals keep the embedded NUL. As a plain C string the last item would end at the NUL
  // and name an existing file.
  for (std::string_view absent : {"/Index.html"sv, "/index.htm"sv, "/index.html/"sv, "index.html"sv, "/assets"sv,
                                  ""sv, "/assets/app-AbC1_x-9.js\0x"sv}) {
    EXPECT_FALSE(provider.lookup(absent)) << absent;
  }
  EXPECT_TRUE(provider.lookup("/说明.md"));
}

TEST(FixtureTable, OneScriptHashPerJavaScriptFileOfItsUncompressedBytes) {
  ASSERT_GE(sodium_init(), 0);
  const TableAssetProvider provider(fixture_asset_table());
  // A multiset, so that a hash listed twice for a page fails the comparison.
  std::multiset<std::string> expected;
  for (const auto& [key, bytes] : fixture_files()) {
    if (key.size() > 3 && key.ends_with(".js")) expected.insert(sha256_source(bytes));
  }
  // Pins the fixture's script count; without it two empty sets would compare equal.
  ASSERT_EQ(expected.size(), 2u);
  // Every page gets the hashes of all script files, not just of those it refers to.
  for (const char* page : {"/index.html", "/about.html", "/guide/index.html"}) {
    std::multiset<std::string> got;
    for (const auto& h : provider.script_hashes_for(page)) {
      EXPECT_EQ(h.kind, CspScriptHash::Kind::ScriptSrc);
      // A 32-byte digest is 44 base64 characters; the prefix 'sha256- with its quote adds 8 and
      // the closing quote 1.
      EXPECT_EQ(h.source.size(), 53u);
      got.insert(std::string(h.source));
    }
    EXPECT_EQ(got, expected) << page;
  }
}

TEST(BrotliDecode, RejectsDamagedStreamsAndDecodesAcrossManyWindows) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> raw(100'000);
  for (auto& b : raw) b = static_cast<std::uint8_t>(rng() % 7);  // compressible, many windows out
  const auto packed = compress(raw);
  EXPECT_EQ(brotli_decode(packed), std::optional(raw));

  std::vector<std::uint8_t> noise(20'000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());  // incompressible, many windows in
  EXPECT_EQ(brotli_decode(compress(noise)), std::optional(noise));

  auto truncated = packed;
  truncated.resize(packed.size() / 2);
  // A complete stream followed by one more byte must be refused, not accepted with the rest
  // ignored.
  auto trailing = packed;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00};
  EXPECT_FALSE(brotli_decode(truncated));
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode(garbage));
  // No input at all is not a valid stream; an empty asset is stored as a non-empty one.
  EXPECT_FALSE(brotli_decode({}));
}

TEST(TableAssetProvider, AnUndecodableEntryCountsAsAbsentAndAnEmptyTableHoldsNothing) {
  static const std::uint8_t broken[] = {0xff, 0xff, 0xff};
  static const AssetEntry entries[] = {{"/index.html", broken}};
  // One key needs one displacement, and with a single slot any hash reduces to 0, so zeros do.
  static const Displacement displacements[] = {{0, 0}};
  const AssetTable table{entries, 1, displacements, {}, {}, {}};
  const TableAssetProvider provider(table);
  // find sees the stored entry without decoding it; lookup decodes, fails and reports the key as
  // absent.
  EXPECT_TRUE(provider.find("/index.html"));
  EXPECT_FALSE(provider.lookup("/index.html"));

  const AssetTable empty{};
  const TableAssetProvider nothing(empty);
  EXPECT_FALSE(nothing.lookup("/index.html"));
  EXPECT_TRUE(nothing.script_hashes_for("/index.html").empty());
}
