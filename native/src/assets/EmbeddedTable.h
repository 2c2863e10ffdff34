// The application's own asset table, generated from the frontend build when
// the desktop executable is built (target velmora_embedded_assets).
#pragma once

#include "assets/AssetProvider.h"

namespace velmora::assets {

const AssetTable& embedded_asset_table();

}  // namespace velmora::assets
