/*
 * Checks the #include lines of a set of sources against a fixed order of layers and against the
 * one folder allowed to use each platform's headers. read_tree loads the files, includes_of pulls
 * the names out of their comment-free text, and check_includes judges bracketed names by header
 * family and quoted names by layer. A file's layer comes from the first folder of its path, so
 * paths must be relative to the source root and use forward slashes. Violations come out in the
 * order of the files given.
 */
#include "include_layers.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace velmora::layers {
namespace {

// A row's position is its layer number, and folders in one row may include each other. Row
// contents joined with "/" also form the layer names in violation texts, so reordering a row
// changes messages that the tests compare.
const std::vector<std::vector<std::string>>& table() {
  static const std::vector<std::vector<std::string>> layers = {
      {"common", "quickjson"},
      {"runtime", "assets", "raw", "update"},
      {"ble", "host"},
      {"imu", "config", "airpods"},
      {"app"},
      {"desktop"},
  };
  return layers;
}

struct Family {
  std::vector<std::string> prefixes;  // leading folders of the system header
  std::string owner;                  // the only top-level folder that includes them
  std::string name;
};

// Prefixes end in a slash so that they match whole folder names: "gdk/" does not cover
// "gdk-pixbuf/", which therefore has its own entry.
const std::vector<Family>& families() {
  static const std::vector<Family> list = {
      {{"gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/", "jsc/", "libsoup/"}, "host", "GTK/WebKit"},
      {{"gio/", "dbus/"}, "ble", "D-Bus"},
  };
  return list;
}

// A path without a slash is returned whole, so a file directly in the root counts as a folder of
// its own name and is reported as being in no layer.
std::string top_of(const std::string& path) { return path.substr(0, path.find('/')); }

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Block and line comments replaced by spaces (newlines kept), string literals kept as they are.
std::string without_comments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char n = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '/' && n == '*') {
      const auto end = text.find("*/", i + 2);
      const auto stop = end == std::string::npos ? text.size() : end + 2;
      for (; i < stop; ++i) out += text[i] == '\n' ? '\n' : ' ';
      // Steps back one, because the outer loop advances again and would otherwise skip the
      // character after the comment.
      --i;
    } else if (c == '/' && n == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) out += '\n';
    } else if (c == '"') {
      out += c;
      // Strings are copied whole so that "//" inside one does not start a comment. Stopping at a
      // newline limits an unmatched quote to its own line.
      for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i) {
        out += text[i];
        // An escaped character is copied along with its backslash, so \" does not end the string.
        if (text[i] == '\\' && i + 1 < text.size()) out += text[++i];
      }
      if (i < text.size()) out += text[i];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int layer_of(const std::string& folder) {
  const auto& layers = table();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (std::find(layers[i].begin(), layers[i].end(), folder) != layers[i].end()) return static_cast<int>(i);
  }
  return -1;
}

std::vector<Include> includes_of(const std::string& text) {
  std::vector<Include> out;
  std::istringstream lines(without_comments(text));
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    i = line.find_first_not_of(" \t", i + 7);
    // Drops macro includes, and also include_next, whose "_" follows the seven letters matched
    // above.
    if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) continue;
    const char close = line[i] == '"' ? '"' : '>';
    const auto end = line.find(close, i + 1);
    if (end == std::string::npos) continue;
    out.push_back({line.substr(i + 1, end - i - 1), close == '>'});
  }
  return out;
}

std::vector<Violation> check_includes(const std::vector<SourceFile>& files) {
  std::set<std::string> paths;
  for (const auto& f : files) paths.insert(f.path);
  const auto& layers = table();
  // Needs a valid layer number; -1 would index out of bounds. The call below is reached only after
  // both numbers are checked.
  auto layer_name = [&](int layer) {
    std::string name;
    for (const auto& folder : layers[static_cast<std::size_t>(layer)]) name += (name.empty() ? "" : "/") + folder;
    return name;
  };

  std::vector<Violation> out;
  std::set<std::string> unplaced;
  for (const auto& file : files) {
    const std::string top = top_of(file.path);
    const int own = layer_of(top);
    // insert reports true only the first time, so an unplaced folder gives one violation however
    // many files it holds.
    if (own < 0 && unplaced.insert(top).second) out.push_back({file.path, "", top + " is in no layer"});
    for (const auto& include : includes_of(file.text)) {
      if (include.system) {
        for (const auto& family : families()) {
          const bool member = std::any_of(family.prefixes.begin(), family.prefixes.end(),
                                          [&](const std::string& p) { return include.name.rfind(p, 0) == 0; });
          if (member && top != family.owner) {
            out.push_back({file.path, include.name, top + " includes " + family.name + " headers (only " + family.owner + " does)"});
          }
        }
        continue;
      }
      // As the compiler looks: beside the including file first, then from src/.
      std::string target = folder_of(file.path) + include.name;
      // From ble/Central.cpp, "app/Commands.h" is first tried as "ble/app/Commands.h"; if that is
      // not among the files, the name is taken from the root.
      if (!paths.count(target)) target = include.name;
      if (!paths.count(target)) continue;  // not one of ours (a generated or third-party header)
      const int to = layer_of(top_of(target));
      // Unplaced folders are skipped here because they are reported through their own files, and
      // the target is known to be one of the files.
      if (own < 0 || to < 0 || to <= own) continue;
      out.push_back({file.path, include.name, layer_name(own) + " includes the higher layer " + layer_name(to)});
    }
  }
  return out;
}

// A missing root throws from the iterator, so a wrong path cannot pass as a tree without
// violations.
std::vector<SourceFile> read_tree(const std::filesystem::path& root) {
  std::vector<SourceFile> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".hpp" && ext != ".cpp" && ext != ".inl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back({std::filesystem::relative(entry.path(), root).generic_string(), text.str()});
  }
  // Directory iteration has no specified order; sorting keeps the report the same between runs.
  std::sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return out;
}

}  // namespace velmora::layers
