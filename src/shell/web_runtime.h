#pragma once
// The seam between the process entry and the web engine that renders the program's pages. The
// engine may run sub-processes from this very executable (marked by a "--type=" argument) and
// checks that it supports the API version those ask for; the shipped engine is WebKitGTK, which
// starts helper executables of its own instead.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::shell {

struct WebRuntimeOptions {
  std::vector<std::pair<std::string, std::string>> switches;  // command-line switches, in order
  std::filesystem::path root_cache;  // the root of every web profile of the run
  bool persist_session_cookies = false;
};

class WebRuntime {
 public:
  virtual ~WebRuntime() = default;

  // The switch ("--{name}={version}") through which a sub-process names its API version.
  virtual std::string_view api_version_switch() const = 0;
  virtual bool supports_api_version(int version) const = 0;
  // Runs this process as one of the engine's sub-processes; the result is its exit code.
  virtual int execute_subprocess(const std::vector<std::string>& args) = 0;

  // Set before the application is built.
  virtual void configure(WebRuntimeOptions options) = 0;
  virtual const WebRuntimeOptions& options() const = 0;

  // After the main loop has ended.
  virtual void shutdown() = 0;
};

// The WebKitGTK runtime of this build.
WebRuntime& web_runtime();

}  // namespace pelko::shell
