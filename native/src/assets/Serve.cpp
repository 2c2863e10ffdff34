// Serving rules for the application's own origin: request path to table key
// with the page fallbacks, content types, the configured extra headers on
// every response and the page policy on HTML pages.
#include <array>

#include "assets/AssetProvider.h"
#include "common/Hex.h"

namespace velmora::assets {
namespace {

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // An escape needs two hex digits after it; otherwise the percent sign is copied as it stands.
    // "%41" becomes "A", while "%4" and "%zz" stay unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// For example, "/a//./b/" loses its last slash, then its first, and the loop joins the rest to
// "/a/b". Decoding comes before the split, so "%2F" separates components like a plain slash.
std::string path_to_key(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) rest = "index.html";
  std::string key;
  key.reserve(rest.size() + 1);
  std::size_t start = 0;
  // After a final separator start equals rest.size(); that pass sees an empty part and the next
  // start ends the loop.
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    // Empty and "." components name nothing; ".." is kept and matches no key.
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  // Reached when there were only empty and "." components, as in "/./".
  if (key.empty()) key = "/index.html";
  return key;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr std::array<Type, 17> kTypes{{
      {".html", "text/html"},          {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"}, {".gltf", "model/gltf+json"},
      {".png", "image/png"},           {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},         {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
      {".mp3", "audio/mpeg"},          {".wav", "audio/wav"},         {".ogg", "audio/ogg"},
      {".woff2", "font/woff2"},        {".txt", "text/plain"},
  }};
  // The match is case-sensitive, so "/A.PNG" is sent as application/octet-stream. No listed
  // extension is the ending of another, so their order does not matter.
  for (const auto& t : kTypes) {
    if (ends_with(key, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string render_page_policy(const ServePolicy& policy, std::span<const CspScriptHash> hashes) {
  auto script_sources = [&](std::string base) {
    bool has_self = false;
    for (std::size_t pos = 0; pos < base.size();) {
      std::size_t end = base.find(' ', pos);
      if (end == std::string::npos) end = base.size();
      if (std::string_view(base).substr(pos, end - pos) == "'self'") has_self = true;
      pos = end + 1;
    }
    if (!has_self) base += base.empty() ? "'self'" : " 'self'";
    for (const auto& h : hashes) {
      // Style hashes may arrive in the same list and have no place in script-src.
      if (h.kind != CspScriptHash::Kind::ScriptSrc) continue;
      base += ' ';
      base += h.source;
    }
    return base;
  };
  std::string out;
  bool saw_script = false;
  for (const auto& [name, sources] : policy.csp_directives) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    if (name == "script-src") {
      out += script_sources(sources);
      saw_script = true;
    } else {
      out += sources;
    }
  }
  // Without a script-src the browser would fall back to default-src and the hashes would be lost,
  // so one is added: "default-src 'none'" becomes "default-src 'none'; script-src 'self'" followed
  // by the hashes.
  if (!saw_script) {
    if (!out.empty()) out += "; ";
    out += "script-src ";
    out += script_sources("");
  }
  return out;
}

AssetResponse serve(const AssetProvider& provider, std::string_view path, const ServePolicy& policy) {
  AssetResponse response;
  const std::string key = path_to_key(path);
  // For "/about" these are "/about", "/about.html", "/about/index.html" and "/index.html". As the
  // last one is the start page, an unknown path gets that with status 200; 404 is left for when it
  // cannot be read either.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = provider.lookup(candidate)) {
      response.key = candidate;
      response.body = std::move(*bytes);
      break;
    }
  }
  // Set before the 404 return, so the configured headers go out with that answer too.
  response.headers = policy.headers;
  // The key, not the body, tells whether something matched: a file may be empty, but a candidate
  // starts with "/".
  if (response.key.empty()) {
    response.status = 404;
    response.content_type = "text/plain";
    return response;
  }
  response.content_type = std::string(content_type_for(response.key));
  if (ends_with(response.key, ".html")) {
    // The hashes are those of the key that was served, which after a fallback differs from the
    // requested one.
    const auto hashes = provider.script_hashes_for(response.key);
    response.headers.emplace_back("Content-Security-Policy", render_page_policy(policy, hashes));
  }
  return response;
}

}  // namespace velmora::assets
