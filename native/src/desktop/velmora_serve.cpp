// velmora-serve: the embedded bundle over HTTP on 127.0.0.1, with the same
// serving rules, headers and page policy as the application window. For
// browser tests of the real bundle; test builds only.
//
//   velmora-serve [--port N]     prints "listening http://127.0.0.1:PORT/"
#include <iostream>
#include <string>

#include "assets/EmbeddedTable.h"
#include "config/AppConfig.h"
#include "desktop/LoopbackServer.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else {
      std::cerr << "usage: velmora-serve [--port N]\n";
      return 2;
    }
  }
  const auto config = velmora::config::make_app_config();
  velmora::assets::ServePolicy policy;
  for (const auto& [name, sources] : config.security.csp) policy.csp_directives.emplace_back(name, sources);
  policy.headers = config.security.headers;
  const velmora::assets::TableAssetProvider provider(velmora::assets::embedded_asset_table());
  try {
    return velmora::desktop::run_loopback_server(provider, policy, port, [](std::uint16_t p) {
      std::cout << "listening http://127.0.0.1:" << p << "/" << std::endl;
    });
  } catch (const std::exception& e) {
    std::cerr << "velmora-serve: " << e.what() << "\n";
    return 1;
  }
}
