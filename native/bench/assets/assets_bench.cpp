// Measures the embedded table: key lookup, decompression of the page and of
// the main script chunk, and the table's compressed and raw sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "assets/AssetProvider.h"

namespace velmora::assets {
// No header declares this function, so the signature here must match the definition it links
// against.
const AssetTable& VELMORA_BENCH_TABLE();
}

using namespace velmora::assets;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the clock only before and after the whole loop, so the result is a mean that includes loop
// overhead. It divides by iterations, which must be above zero.
template <typename F>
double per_call_ns(int iterations, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

// Writes to a volatile are observable, so the compiler cannot drop the timed calls as unused.
volatile std::size_t sink;

}  // namespace

int main() {
  const TableAssetProvider provider(VELMORA_BENCH_TABLE());
  std::size_t raw = 0, packed = 0;
  std::string main_chunk;
  for (const auto& [key, data] : provider.entries()) {
    packed += data.size();
    // A key whose lookup yields nothing adds 0 to raw, though its compressed size is already
    // counted.
    raw += provider.lookup(key).value_or(std::vector<std::uint8_t>{}).size();
    if (key.starts_with("/assets/index-") && key.ends_with(".js")) main_chunk = std::string(key);
  }
  std::printf("table: %zu files, %.2f MB compressed, %.2f MB raw (%.1f%%)\n", provider.entries().size(),
              packed / 1e6, raw / 1e6, raw ? 100.0 * packed / raw : 0.0);

  const double miss = per_call_ns(1'000'000, [&] { sink = provider.find("/no/such/key.js") != nullptr; });
  const double hit = per_call_ns(1'000'000, [&] { sink = provider.find("/index.html") != nullptr; });
  std::printf("lookup (index only): hit %.0f ns, miss %.0f ns\n", hit, miss);

  std::vector<std::string> keys{"/index.html"};
  if (!main_chunk.empty()) keys.push_back(main_chunk);
  for (const auto& key : keys) {
    const AssetEntry* entry = provider.find(key);
    if (!entry) continue;
    const std::size_t size = provider.lookup(key)->size();
    // Aims at about 200 MB of output per key: 1,000,000 bytes gives 200 runs, 1,000 bytes would
    // give 200,000 and is cut to 20,000, and 100 MB would give 2 and is raised to 5.
    const int n = std::clamp<int>(static_cast<int>(200'000'000 / std::max<std::size_t>(size, 1)), 5, 20'000);
    const double ns = per_call_ns(n, [&] { sink = provider.lookup(key)->size(); });
    std::printf("lookup + decompress %s (%zu -> %zu bytes): %.3f ms\n", key.c_str(), entry->data.size(), size,
                ns / 1e6);
  }
  return 0;
}
