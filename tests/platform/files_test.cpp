#include "platform/files.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace pelko::files {
namespace {

namespace fs = std::filesystem;

TEST(Files, IsFolderOnlyForFoldersThroughLinks) {
  testing::TempFolder root;
  const fs::path dir = root.path() / "dir";
  fs::create_directory(dir);
  testing::write_text(root.path() / "file", "x");
  fs::create_directory_symlink(dir, root.path() / "to-dir");
  fs::create_symlink(root.path() / "file", root.path() / "to-file");
  fs::create_symlink(root.path() / "gone", root.path() / "dangling");
  fs::create_directory(root.path() / "locked");
  fs::create_directory(root.path() / "locked" / "inner");
  fs::permissions(root.path() / "locked", fs::perms::none);

  struct Case {
    std::string path;
    bool folder;
  } cases[] = {
      {dir.string(), true},
      {dir.string() + "/", true},
      {(root.path() / "to-dir").string(), true},
      {(root.path() / "file").string(), false},
      {(root.path() / "to-file").string(), false},
      {(root.path() / "dangling").string(), false},
      {(root.path() / "missing").string(), false},
      {(root.path() / "file" / "below").string(), false},  // ENOTDIR, not an exception
      {"", false},
      // The system would read the path only up to the NUL, which names a folder.
      {dir.string() + std::string(1, '\0') + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_folder(c.path), c.folder) << c.path;
  // Below a folder that cannot be searched nothing can be looked at (root looks anyway).
  if (::geteuid() != 0) EXPECT_FALSE(is_folder((root.path() / "locked" / "inner").string()));
}

}  // namespace
}  // namespace pelko::files
