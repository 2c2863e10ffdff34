// The hash and the perfect-hash index: SipHash against an independent
// implementation, the wrapping slot arithmetic, and collision-free placement.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>

#include "assets/IndexBuilder.h"
#include "assets/SipHash.h"

using namespace velmora::assets;

namespace {

// Builds the value from p[7] down to p[0], so the result does not depend on the byte order of the
// host: bytes 00 01 .. 07 give 0x0706050403020100. The caller must supply eight readable bytes.
std::uint64_t le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

TEST(SipHash, TwoFourMatchesLibsodiumForEveryTailLength) {
  // sodium_init returns 1 when the library is already set up, so any non-negative result is good.
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
  std::string message;
  // The message starts empty and gains one byte at the end of each pass, which covers lengths 0 to
  // 63 and so every remainder modulo the 8-byte SipHash block.
  for (int len = 0; len < 64; ++len) {
    unsigned char expected[16];
    crypto_shorthash_siphashx24(expected, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                key);
    const auto [first, second] = siphash_128(2, 4, le64(key), le64(key + 8), message);
    EXPECT_EQ(first, le64(expected)) << "length " << len;
    EXPECT_EQ(second, le64(expected + 8)) << "length " << len;
    message.push_back(static_cast<char>(len));
  }
}

TEST(SipHash, OneThreeDiffersFromTwoFourAndDependsOnTheKey) {
  const auto a = siphash13_128(0, 1, "/index.html");
  EXPECT_NE(a, siphash_128(2, 4, 0, 1, "/index.html"));
  EXPECT_NE(a, siphash13_128(0, 2, "/index.html"));
  EXPECT_EQ(a, siphash13_128(0, 1, "/index.html"));
}

TEST(IndexHashes, SplitTheFirstWordAndTakeTheLowHalfOfTheSecond) {
  const auto [lo, hi] = siphash13_128(0, 0x1234, "/assets/a.js");
  const IndexHashes h = index_hashes("/assets/a.js", 0x1234);
  EXPECT_EQ(h.g, static_cast<std::uint32_t>(lo >> 32));
  EXPECT_EQ(h.f1, static_cast<std::uint32_t>(lo));
  EXPECT_EQ(h.f2, static_cast<std::uint32_t>(hi));
}

TEST(DisplacedIndex, WrapsAtThirtyTwoBitsBeforeTheReduction) {
  struct Case {
    IndexHashes h;
    std::uint32_t d1, d2;
    std::size_t n;
    std::uint32_t expected;
  };
  // The slot is (d2 + d1*f1 + f2) mod 2^32, and only then mod n. In the second row 2 * 0x80000000
  // is 2^32, which wraps to 0; reducing the unwrapped sum would give 2^32 % 407 = 81.
  const Case cases[] = {
      {{0, 0xFFFFFFFFu, 5}, 3, 7, 407, 9},              // 7 + 3*(2^32-1) + 5 wraps to 9
      {{0, 0x80000000u, 0}, 2, 0, 407, 0},              // 2^32 wraps to 0
      {{0, 10, 20}, 4, 1, 407, (1 + 40 + 20) % 407},    // no wrap
      {{0, 0xFFFFFFFFu, 0xFFFFFFFFu}, 1, 2, 6, 0u % 6}, // (2 - 1 - 1) wraps to 0
  };
  for (const auto& c : cases) EXPECT_EQ(displaced_index(c.h, c.d1, c.d2, c.n), c.expected);
}

TEST(BuildIndex, PlacesEveryKeyOnItsOwnSlotForTableSizes) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 82u, 407u, 1000u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".js");
    // Two maps of different size go into one call, because a single hash_key has to serve both.
    const auto index = build_index({keys, {"/index.html"}});
    ASSERT_TRUE(index) << n;
    const BuiltMap& map = index->maps[0];
    // One displacement per five keys, rounded up: 5 keys need 1, 6 need 2, 82 need 17.
    EXPECT_EQ(map.displacements.size(), (n + 4) / 5);
    for (const auto& d : map.displacements) {
      EXPECT_LT(d.d1, std::max<std::size_t>(n, 1));
      EXPECT_LT(d.d2, std::max<std::size_t>(n, 1));
    }
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      const auto slot = perfect_hash_slot(keys[i], index->hash_key, map.displacements, n);
      ASSERT_TRUE(slot);
      // The order vector leads from a slot back to the position of its key in the input.
      EXPECT_EQ(map.order[*slot], i);
      seen.insert(*slot);
    }
    EXPECT_EQ(seen.size(), n);
    const auto page_slot = perfect_hash_slot("/index.html", index->hash_key, index->maps[1].displacements, 1);
    EXPECT_EQ(page_slot, std::optional<std::size_t>(0));
  }
}

TEST(BuildIndex, SameKeysGiveTheSameTable) {
  const std::vector<std::string> keys{"/a", "/b", "/c", "/d", "/e", "/f", "/g"};
  const auto one = build_index({keys});
  const auto two = build_index({keys});
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->hash_key, two->hash_key);
  EXPECT_EQ(one->maps[0].order, two->maps[0].order);
}

TEST(BuildIndex, DuplicateKeysCannotBePlaced) {
  // Equal keys hash alike under every hash key, so no displacement can separate them.
  EXPECT_FALSE(build_index({{"/same", "/same"}}, 8));
  // A table of size 0 has no slot to reduce to, so the lookup must return nothing.
  EXPECT_FALSE(perfect_hash_slot("/x", 1, {}, 0));
}
