/*
 * Makes a fresh directory for the object's lifetime and deletes it with its contents afterwards.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace pelko::browser::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pelko-browser-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pelko::browser::testing
