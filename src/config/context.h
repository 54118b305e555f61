#pragma once
// The application context that start-up builds once from what the program carries: the
// configuration, the asset store, the default window icon, the package information and the
// permission tables (resolved on their first use). All of it is read-only and shared by threads.
#include "config/acl.h"
#include "config/app_config.h"
#include "config/assets.h"

namespace pelko::config {

struct AppContext {
  const AppConfig* config;
  const AssetStore* assets;
  Icon window_icon;
  const PackageInfo* package;
  const PermissionTables& (*permissions)();
};

AppContext build_app_context();

}  // namespace pelko::config
