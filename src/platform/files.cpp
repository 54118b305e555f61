#include "platform/files.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace pelko::files {

bool is_folder(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(std::string(path)), ec) && !ec;
}

}  // namespace pelko::files
