#pragma once
// What kind of file a path names.
#include <string_view>

namespace pelko::files {

// Whether `path` names a folder of this machine (through symbolic links). An empty path, one with
// a NUL byte (which the system would cut short) and any path that cannot be looked at are not.
bool is_folder(std::string_view path);

}  // namespace pelko::files
