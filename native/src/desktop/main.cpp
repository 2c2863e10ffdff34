// velmora: the desktop application. The window and web view on GTK /
// WebKitGTK, the frontend from the embedded asset table.
#include <memory>

#include "app/App.h"
#include "app/Options.h"
#include "assets/EmbeddedTable.h"
#include "host/gtk/GtkBackend.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  velmora::app::RunOptions run_options;
  run_options.ble = "bluez";
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--ble") {
      auto parsed = velmora::app::parse_options({args[i], args[i + 1]});
      if (!parsed) {
        std::cerr << parsed.error() << '\n';
        return 2;
      }
      run_options.ble = parsed->run.ble;
    }
  }
#if defined(VELMORA_FLAVOR_TEST)
  // Test builds: VELMORA_TEST_NO_LOCKS=1 starts as on a file system that
  // offers no locks.
  if (const char* no_locks = std::getenv("VELMORA_TEST_NO_LOCKS"); no_locks && std::string(no_locks) == "1") {
    run_options.lock_call = [](int, int) {
      errno = ENOLCK;
      return -1;
    };
  }
#endif
  auto provider = std::make_shared<velmora::assets::TableAssetProvider>(velmora::assets::embedded_asset_table());
  // Outlives everything: detached tasks may still post answers at exit.
  auto* backend = new velmora::host::gtk::GtkBackend(velmora::host::gtk::options_from_environment(argc, argv));
  const int code = velmora::app::run(*backend, provider, run_options);
  std::_Exit(code);
}
