#include "platform/files.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/fd.h"

namespace pelko::files {

bool is_folder(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(std::string(path)), ec) && !ec;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fd::errno_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(fd::errno_text(errno));
  return bytes;
}

}  // namespace pelko::files
