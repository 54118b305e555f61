#include "shell/web_runtime.h"

namespace pelko::shell {

namespace {

// The API version the program's pages are written against.
constexpr int kApiVersion = 15400;

class WebKitRuntime final : public WebRuntime {
 public:
  std::string_view api_version_switch() const override { return "api-version"; }
  bool supports_api_version(int version) const override { return version == kApiVersion; }

  // WebKitGTK starts its web and network processes from its own helper executables, so a
  // sub-process of this executable has no work to do.
  int execute_subprocess(const std::vector<std::string>&) override { return 0; }

  void configure(WebRuntimeOptions options) override { options_ = std::move(options); }
  const WebRuntimeOptions& options() const override { return options_; }

  // The engine's helper processes end with the process's last web view.
  void shutdown() override {}

 private:
  WebRuntimeOptions options_;
};

}  // namespace

WebRuntime& web_runtime() {
  static WebKitRuntime runtime;
  return runtime;
}

}  // namespace pelko::shell
