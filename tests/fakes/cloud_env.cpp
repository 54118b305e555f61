#include "fakes/cloud_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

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

TempFolder::TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelko-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(tmpl);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Folders a test made unreadable must not keep their content from going.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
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

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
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
