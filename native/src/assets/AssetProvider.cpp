// The provider over a compiled table: one hash and one comparison per lookup,
// and a Brotli decode of only the file that was asked for.
#include "assets/AssetProvider.h"

#include <brotli/decode.h>

namespace velmora::assets {

// Feeds the stream in pieces and collects the output window by window. Empty input ends on the
// first pass with the result still asking for input, so it yields nothing rather than an empty
// file.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data) {
  constexpr std::size_t kWindow = 4096;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  std::uint8_t window[kWindow];
  std::size_t fed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = nullptr;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // New input is given only when the decoder asks for it; when it stops because the window is
    // full, the next pass keeps avail_in and next_in and just offers the window again.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (fed == data.size()) break;  // truncated stream
      const std::size_t take = std::min(kWindow, data.size() - fed);
      next_in = data.data() + fed;
      avail_in = take;
      fed += take;
    }
    std::size_t avail_out = kWindow;
    std::uint8_t* next_out = window;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // next_out now points just past the bytes written, so a partly filled window adds only those.
    out.insert(out.end(), window, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  // Input left over after the end of the stream is a malformed entry as well.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && fed == data.size();
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

const AssetEntry* TableAssetProvider::find(std::string_view key) const {
  const auto& entries = table_->entries;
  // A key that is not in the table still hashes to some slot below entries.size(), hence the
  // comparison before the entry is returned.
  const auto slot = perfect_hash_slot(key, table_->hash_key, table_->displacements, entries.size());
  if (!slot) return nullptr;
  const AssetEntry& entry = entries[*slot];
  if (entry.key.size() != key.size() || entry.key != key) return nullptr;
  return &entry;
}

std::optional<std::vector<std::uint8_t>> TableAssetProvider::lookup(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  // A stream that does not decode looks the same to the caller as a missing key.
  return brotli_decode(entry->data);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> TableAssetProvider::entries() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(table_->entries.size());
  for (const auto& e : table_->entries) out.emplace_back(e.key, e.data);
  return out;
}

std::vector<CspScriptHash> TableAssetProvider::script_hashes_for(std::string_view page_key) const {
  std::vector<CspScriptHash> out(table_->script_hashes.begin(), table_->script_hashes.end());
  const auto& pages = table_->pages;
  // Pages have their own displacements but share the table's hash key; a page that is not listed
  // gets just the global hashes.
  const auto slot = perfect_hash_slot(page_key, table_->hash_key, table_->page_displacements, pages.size());
  if (slot && pages[*slot].key == page_key) {
    out.insert(out.end(), pages[*slot].hashes.begin(), pages[*slot].hashes.end());
  }
  return out;
}

}  // namespace velmora::assets
