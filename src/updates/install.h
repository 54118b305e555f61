#pragma once
// Installing a verified package by installation format, restarting the program, and the format
// that the packaging step records in the program file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::updates {

// The installation format recorded in the program file ("appimage", "deb", "rpm"); none for a
// local build. The packaging step writes it after the tag "PELKO_BUNDLE_TYPE=" in the program
// file; the build's PELKO_BUNDLE_TYPE setting gives the value compiled in.
std::optional<std::string> recorded_bundle_type();

// The installation format recorded in another program file, read as this program reads its own;
// none when the file has no tag or nothing after it.
std::optional<std::string> bundle_type_in_file(const std::filesystem::path& program);

// Puts the package in place of the installed program: an AppImage replaces the file that
// APPIMAGE names; a deb or rpm package is installed by dpkg or rpm (through pkexec unless this
// process runs as root), into the system or under `root`. Other formats cannot be updated.
std::expected<void, std::string> install_package(
    const std::optional<std::string>& bundle_type, std::string_view package,
    const std::optional<std::filesystem::path>& root = {});

// Writes the package beside `appimage` and renames it over the file (a symbolic link is
// followed), keeping the file's permissions and making it executable.
std::expected<void, std::string> replace_appimage(const std::filesystem::path& appimage,
                                                  std::string_view package);

// The command line that installs a package file of that format, into the system or under `root`.
std::vector<std::string> package_install_command(
    std::string_view bundle_type, const std::filesystem::path& file, bool as_root,
    const std::optional<std::filesystem::path>& root = {});

// Replaces this process with a new start of the program (the AppImage for that format, else
// this program's file) with the same arguments. Answers only when that failed, with the reason.
std::string restart_program(const std::optional<std::string>& bundle_type);

}  // namespace pelko::updates
