#pragma once
// What kind of file a path names, and reading a whole file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelko::files {

// Whether `path` names a folder of this machine (through symbolic links). An empty path, one with
// a NUL byte (which the system would cut short) and any path that cannot be looked at are not.
bool is_folder(std::string_view path);

// The bytes of the file, or the system's text of why it cannot be opened or read.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace pelko::files
