#pragma once
// The agent browsers by thread. The browser itself is not built yet: the registry stays empty and
// has no reaper to run.
#include <filesystem>
#include <memory>

namespace pelko::browser {

class BrowserRegistry {
 public:
  explicit BrowserRegistry(std::filesystem::path profile_root)
      : profile_root_(std::move(profile_root)) {}
  const std::filesystem::path& profile_root() const { return profile_root_; }

 private:
  std::filesystem::path profile_root_;
};

using BrowserRegistryPtr = std::shared_ptr<BrowserRegistry>;

// The shared, empty registry for the profiles under `profile_root`.
BrowserRegistryPtr new_browser_registry(std::filesystem::path profile_root);

}  // namespace pelko::browser
