/*
 * Runs the include checker over the real source tree, over a fixture tree on disk with one planted
 * violation, and over small trees held in memory. The disk tests go through read_tree and
 * check_includes together, with their roots supplied by the build as macros. The in-memory cases
 * call check_includes directly, each isolating one rule or exception.
 */
#include "include_layers.h"

#include <gtest/gtest.h>

namespace {

using velmora::layers::check_includes;
using velmora::layers::read_tree;
using velmora::layers::SourceFile;
using velmora::layers::Violation;

// Used only for failure messages, one line per violation. An unplaced folder shows empty quotes,
// since no include is at fault.
std::string describe(const std::vector<Violation>& found) {
  std::string out;
  for (const auto& v : found) out += v.file + ": \"" + v.include + "\" — " + v.rule + "\n";
  return out;
}

TEST(NativeLayers, HoldForTheSourceTree) {
  const auto found = check_includes(read_tree(VELMORA_NATIVE_SRC));
  EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(NativeLayers, FailAPlantedUpwardIncludeOnDisk) {
  const auto found = check_includes(read_tree(VELMORA_LAYERS_FIXTURE));
  // The whole list is compared, so the fixture may hold no second violation. It must also contain
  // app/Commands.h itself, because an include that resolves to no known file is ignored.
  EXPECT_EQ(found, (std::vector<Violation>{{"ble/Central.cpp", "app/Commands.h", "ble/host includes the higher layer app"}}))
      << describe(found);
}

// An empty rules list means the files must pass.
struct Case {
  const char* name;
  std::vector<SourceFile> files;
  std::vector<std::string> rules;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class IncludeRules : public testing::TestWithParam<Case> {};

TEST_P(IncludeRules, Found) {
  std::vector<std::string> rules;
  // Only the rule texts are compared, in order; file and include names are checked by the fixture
  // test.
  for (const auto& v : check_includes(GetParam().files)) rules.push_back(v.rule);
  EXPECT_EQ(rules, GetParam().rules);
}

// These can be empty, as only their paths matter: without the target in the list, an upward
// include would pass as a third-party header.
const SourceFile commands{"app/Commands.h", ""};
const SourceFile result{"common/Result.h", ""};
const SourceFile host{"host/Host.h", ""};

// Case names become test names, so they must be unique and made of letters and digits. In
// UnlistedFolder, two util files yield one violation, and the include of app adds none because
// util has no layer to compare.
INSTANTIATE_TEST_SUITE_P(
    NativeLayers, IncludeRules,
    testing::Values(
        Case{"UpwardInclude", {commands, {"ble/Central.cpp", "#include \"app/Commands.h\"\n"}},
             {"ble/host includes the higher layer app"}},
        Case{"UpwardIncludeSpacedOut", {commands, {"raw/RawStore.cpp", "  #  include   \"app/Commands.h\"\n"}},
             {"runtime/assets/raw/update includes the higher layer app"}},
        Case{"DownwardInclude", {result, {"ble/Central.cpp", "#include \"common/Result.h\"\n"}}, {}},
        Case{"SameLayerSibling", {host, {"ble/Central.cpp", "#include \"host/Host.h\"\n"}}, {}},
        Case{"IncludeBesideTheFile",
             {{"host/gtk/Bridge.h", ""}, {"host/gtk/GtkBackend.cpp", "#include \"Bridge.h\"\n"}}, {}},
        Case{"CommentedOut", {commands, {"ble/Central.cpp", "// #include \"app/Commands.h\"\n/*\n#include \"app/Commands.h\"\n*/\n"}},
             {}},
        Case{"HeaderOutsideTheTree", {{"ble/Central.cpp", "#include \"generated/Table.h\"\n"}}, {}},
        Case{"GtkInTheBackend", {{"host/gtk/GtkBackend.cpp", "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n"}}, {}},
        Case{"GtkAboveTheHost", {{"app/Run.cpp", "#include <gtk/gtk.h>\n"}},
             {"app includes GTK/WebKit headers (only host does)"}},
        Case{"WebKitInTheDesktop", {{"desktop/main.cpp", "#include <webkit2/webkit2.h>\n"}},
             {"desktop includes GTK/WebKit headers (only host does)"}},
        Case{"DBusInBluez", {{"ble/bluez/BluezCentral.cpp", "#include <gio/gio.h>\n"}}, {}},
        Case{"DBusAboveBle", {{"imu/Link.cpp", "#include <gio/gio.h>\n"}},
             {"imu includes D-Bus headers (only ble does)"}},
        Case{"UnlistedFolder", {commands, {"util/Strings.h", "#include \"app/Commands.h\"\n"}, {"util/Strings.cpp", ""}},
             {"util is in no layer"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
