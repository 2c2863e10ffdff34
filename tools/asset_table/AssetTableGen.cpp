// velmora-asset-gen: turns the built frontend folder into the embedded asset
// table. Every file is Brotli-compressed (fixed quality, cached under the
// build folder by the SHA-256 of its content, so a rebuild only compresses
// what changed), every ".js" file contributes the SHA-256 source of the page
// policy, and the keys get a perfect-hash index. Output: NAME.cpp with the
// keys, index and hashes, and a top-level asm block that pulls the compressed
// files into read-only data with .incbin (no giant array for the compiler to
// parse). The output is rewritten only when its text changes.
//
//   velmora-asset-gen --input DIR --output-dir DIR --cache DIR --name NAME
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/IndexBuilder.h"

namespace fs = std::filesystem;
using velmora::assets::build_index;

namespace {

constexpr int kBrotliQuality = 9;
constexpr int kBrotliWindow = 24;

struct File {
  std::string key;
  fs::path source;
  std::string sha256_hex;
  std::string sha256_b64;
  fs::path compressed;
  std::uintmax_t raw_size = 0;
  std::uintmax_t compressed_size = 0;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = std::move(ss).str();
  return static_cast<bool>(in) || in.eof();
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  std::string old;
  if (fs::exists(path) && read_file(path, old) && old == text) return true;
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// A C++ string literal with every byte outside plain printable ASCII, and the
// quote and backslash, as a three-digit octal escape.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Hashes and compresses one file, reusing the cached stream when present.
bool process(File& f, const fs::path& cache) {
  std::string bytes;
  if (!read_file(f.source, bytes)) {
    std::cerr << "velmora-asset-gen: cannot read " << f.source << "\n";
    return false;
  }
  f.raw_size = bytes.size();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  f.sha256_hex = hex(digest, sizeof digest);
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  f.sha256_b64 = b64;
  f.compressed = cache / (f.sha256_hex + "-q" + std::to_string(kBrotliQuality) + "w" +
                          std::to_string(kBrotliWindow) + ".br");
  std::error_code ec;
  if (fs::exists(f.compressed, ec)) {
    f.compressed_size = fs::file_size(f.compressed, ec);
    if (!ec && f.compressed_size > 0) return true;
  }
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (bytes.empty()) out.resize(out_size = 16);
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindow, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "velmora-asset-gen: compression failed for " << f.source << "\n";
    return false;
  }
  out.resize(out_size);
  // Staged and renamed: a cache file is complete or absent, even when two
  // builds run at once.
  const fs::path tmp = f.compressed.string() + ".tmp" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out;
    if (!o.flush()) return false;
  }
  fs::rename(tmp, f.compressed, ec);
  if (ec) return false;
  f.compressed_size = out.size();
  return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input, output_dir, cache;
  std::string name;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--input") input = argv[i + 1];
    else if (flag == "--output-dir") output_dir = argv[i + 1];
    else if (flag == "--cache") cache = argv[i + 1];
    else if (flag == "--name") name = argv[i + 1];
  }
  if (input.empty() || output_dir.empty() || cache.empty() || name.empty()) {
    std::cerr << "usage: velmora-asset-gen --input DIR --output-dir DIR --cache DIR --name NAME\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  std::error_code ec;
  if (!fs::is_directory(input, ec)) {
    std::cerr << "velmora-asset-gen: no frontend folder at " << input << "\n";
    return 1;
  }
  fs::create_directories(output_dir);
  fs::create_directories(cache);

  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(input); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    File f;
    f.source = it->path();
    f.key = "/" + fs::relative(it->path(), input).generic_string();
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < files.size();) {
        if (!process(files[i], cache)) failed = true;
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) return 1;

  std::vector<std::string> keys, page_keys;
  for (const auto& f : files) {
    keys.push_back(f.key);
    if (ends_with(f.key, ".html")) page_keys.push_back(f.key);
  }
  const auto index = build_index({keys, page_keys});
  if (!index) {
    std::cerr << "velmora-asset-gen: no hash key gives a collision-free index\n";
    return 1;
  }
  const auto& file_map = index->maps[0];
  const auto& page_map = index->maps[1];

  const std::string prefix = "velmora_asset_" + name + "_";
  std::ostringstream s;
  s << "  .section .rodata.velmora_assets_" << name << ",\"a\",@progbits\n";
  // Files with the same content share one stream (and one symbol).
  std::map<std::string, std::size_t> first_slot;
  std::vector<std::size_t> data_slot(file_map.order.size());
  for (std::size_t slot = 0; slot < file_map.order.size(); ++slot) {
    const File& f = files[file_map.order[slot]];
    data_slot[slot] = first_slot.emplace(f.sha256_hex, slot).first->second;
  }
  for (std::size_t slot = 0; slot < file_map.order.size(); ++slot) {
    const File& f = files[file_map.order[slot]];
    if (data_slot[slot] != slot) continue;
    s << "  .globl " << prefix << slot << "\n  .type " << prefix << slot << ",@object\n"
      << prefix << slot << ":\n  .incbin " << asm_string(fs::absolute(f.compressed).string()) << "\n"
      << "  .size " << prefix << slot << "," << f.compressed_size << "\n";
  }
  s << "  .previous\n";

  std::ostringstream c;
  std::uintmax_t raw = 0, packed = 0;
  c << "// Generated by velmora-asset-gen; do not edit.\n"
    << "#include \"assets/AssetProvider.h\"\n\n"
    << "__asm__(R\"velmora_asm(\n" << s.str() << ")velmora_asm\");\n\n";
  if (!files.empty()) {
    c << "extern \"C\" {\n";
    for (std::size_t slot = 0; slot < file_map.order.size(); ++slot) {
      if (data_slot[slot] != slot) continue;
      c << "extern const std::uint8_t " << prefix << slot << "[" << files[file_map.order[slot]].compressed_size
        << "];\n";
    }
    c << "}\n\n";
  }
  c << "namespace velmora::assets {\nnamespace {\n\n";
  if (!files.empty()) {
    c << "constinit const AssetEntry kEntries[] = {\n";
    for (std::size_t slot = 0; slot < file_map.order.size(); ++slot) {
      const File& f = files[file_map.order[slot]];
      raw += f.raw_size;
      packed += f.compressed_size;
      c << "    {std::string_view(" << cpp_literal(f.key) << ", " << f.key.size() << "), {" << prefix << data_slot[slot]
        << ", " << f.compressed_size << "}},\n";
    }
    c << "};\n\nconstinit const Displacement kDisplacements[] = {\n";
    for (const auto& d : file_map.displacements) c << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    c << "};\n\n";
  }
  std::size_t script_count = 0;
  for (const auto& f : files) script_count += ends_with(f.key, ".js") ? 1 : 0;
  if (script_count > 0) {
    c << "constinit const CspScriptHash kScriptHashes[] = {\n";
    for (const auto& f : files) {
      if (!ends_with(f.key, ".js")) continue;
      c << "    {CspScriptHash::Kind::ScriptSrc, \"'sha256-" << f.sha256_b64 << "'\"},\n";
    }
    c << "};\n\n";
  }
  if (!page_keys.empty()) {
    // Pages carry no inline scripts, so each page's own list is empty.
    c << "constinit const PageHashes kPages[] = {\n";
    for (std::size_t slot = 0; slot < page_map.order.size(); ++slot) {
      c << "    {" << cpp_literal(page_keys[page_map.order[slot]]) << ", {}},\n";
    }
    c << "};\n\nconstinit const Displacement kPageDisplacements[] = {\n";
    for (const auto& d : page_map.displacements) c << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    c << "};\n\n";
  }
  auto span_or_empty = [](bool present, const char* array) {
    return present ? std::string(array) : std::string("{}");
  };
  c << "constinit const AssetTable kTable{\n"
    << "    " << span_or_empty(!files.empty(), "kEntries") << ",\n"
    << "    0x" << std::hex << index->hash_key << std::dec << "ULL,\n"
    << "    " << span_or_empty(!files.empty(), "kDisplacements") << ",\n"
    << "    " << span_or_empty(script_count > 0, "kScriptHashes") << ",\n"
    << "    " << span_or_empty(!page_keys.empty(), "kPages") << ",\n"
    << "    " << span_or_empty(!page_keys.empty(), "kPageDisplacements") << ",\n"
    << "};\n\n}  // namespace\n\n"
    << "const AssetTable& " << name << "() { return kTable; }\n\n"
    << "}  // namespace velmora::assets\n";

  if (!write_if_changed(output_dir / (name + ".cpp"), c.str())) {
    std::cerr << "velmora-asset-gen: cannot write the table into " << output_dir << "\n";
    return 1;
  }
  std::cout << "velmora-asset-gen: " << files.size() << " files, " << script_count << " scripts, " << raw
            << " bytes raw, " << packed << " bytes compressed\n";
  return 0;
}
