// The include rules of the native core, checked over native/src by
// include_layers_test.
//
// Layers, lowest first; a file includes its own layer or lower ones:
//   common, quickjson          plain values, results, JSON text
//   runtime, assets, raw,      the async runtime, the embedded bundle, raw
//   update                     sample files, the updater
//   ble, host                  the Bluetooth central, the host interface
//   imu, config, airpods       sensor links, configuration, head tracking
//   app                        start-up, dispatcher, command bodies
//   desktop                    the executables that pick a window backend
// Every folder of src/ is in the table: a new one fails until it is placed.
// Platform headers stay with the one backend that wraps them: GTK and
// WebKit only under host/, D-Bus (GIO) only under ble/.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::layers {

struct SourceFile {
  std::string path;  // below src/, with forward slashes
  std::string text;
};

struct Include {
  std::string name;  // as written between the quotes or brackets
  bool system = false;
};

struct Violation {
  std::string file;
  std::string include;
  std::string rule;

  bool operator==(const Violation&) const = default;
};

/** Layer index of a top-level folder, or -1 when it is in no layer. */
int layer_of(const std::string& folder);

/** Every #include of a text, comments left out. */
std::vector<Include> includes_of(const std::string& text);

/** Every broken rule among the files. */
std::vector<Violation> check_includes(const std::vector<SourceFile>& files);

/** The C++ sources and headers below `root`, with paths relative to it. */
std::vector<SourceFile> read_tree(const std::filesystem::path& root);

}  // namespace velmora::layers
