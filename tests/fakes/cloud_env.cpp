#include "fakes/cloud_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelko::testing {

namespace {

// Tests never see the person's own env file or cloud: unless a test points them at a fake, the
// env file is one that does not exist, so every cloud call finds itself signed out.
[[maybe_unused]] const bool kHermeticEnvFile = [] {
  ::setenv("PELKO_ENV_FILE", "/nonexistent/pelko-tests/pelko.env", 1);
  ::unsetenv("PELKO_HOME");
  return true;
}();

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

CloudEnv::CloudEnv(const std::string& base_url, const std::vector<std::string>& lines) {
  env_file_var_.emplace("PELKO_ENV_FILE", env_file().string());
  std::vector<std::string> all{"PELKO_CLOUD_URL=" + base_url};
  all.insert(all.end(), lines.begin(), lines.end());
  write_lines(all);
}

void CloudEnv::write_lines(const std::vector<std::string>& lines) const {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_text(env_file(), text);
}

}  // namespace pelko::testing
