/*
 * Tests the folder probe and the whole-file reader on real entries in a temporary folder that each
 * test makes for itself. The probe answers false whatever stands in the way, while the reader
 * hands back the system's error text.
 */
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
  // Permissions go last, since inner could not be created in a folder that is already locked.
  fs::permissions(root.path() / "locked", fs::perms::none);

  struct Case {
    std::string path;
    // The expected answer follows links: one to a folder is a folder, while one to a file or to
    // nothing is not.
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

TEST(Files, ReadFileGivesTheBytesOrTheSystemsText) {
  testing::TempFolder root;
  // The length of 6 keeps the bytes after the embedded NUL, where a plain literal would end. With
  // the filler the file has 100,006 bytes, among them 0xff and CR LF, which must come back
  // unchanged.
  const std::string bytes = std::string("a\0b\xff\r\n", 6) + std::string(100'000, 'x');
  testing::write_text(root.path() / "data", bytes);
  testing::write_text(root.path() / "empty", "");
  testing::write_text(root.path() / "locked", "secret");
  fs::permissions(root.path() / "locked", fs::perms::none);

  EXPECT_EQ(read_file(root.path() / "data"), bytes);
  // An empty file is a success with no bytes, not an error.
  EXPECT_EQ(read_file(root.path() / "empty"), "");
  EXPECT_EQ(read_file(root.path() / "missing").error(), "No such file or directory");
  // Linux lets a folder be opened for reading and fails only the read, so an error after a good
  // open has to be reported as well.
  EXPECT_EQ(read_file(root.path()).error(), "Is a directory");
  // Root reads the file despite its permissions, so the check is left out there.
  if (::geteuid() != 0) EXPECT_EQ(read_file(root.path() / "locked").error(), "Permission denied");
}

}  // namespace
}  // namespace pelko::files
