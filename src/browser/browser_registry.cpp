#include "browser/browser_registry.h"

namespace pelko::browser {

BrowserRegistryPtr new_browser_registry(std::filesystem::path profile_root) {
  return std::make_shared<BrowserRegistry>(std::move(profile_root));
}

}  // namespace pelko::browser
