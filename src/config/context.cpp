/*
 * Bundles pointers to the shared configuration and asset store into one struct.
 */
#include "config/context.h"

namespace pelko::config {

// `package` points inside `config`, so that object must outlive the context; `permission_tables`
// is passed uncalled.
AppContext build_app_context() {
  const AppConfig& config = app_config();
  return AppContext{&config, &asset_store(), default_window_icon(), &config.package,
                    &permission_tables};
}

}  // namespace pelko::config
