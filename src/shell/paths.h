#pragma once
// The shell's path service: the data folder under which the program keeps its files.
#include <filesystem>
#include <optional>
#include <string>

namespace pelko::shell {

inline constexpr const char* kNoDataFolder = "The application data directory is unavailable.";

// Where the data folder comes from.
struct DataFolderSources {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> user_db_home;  // the home folder of the user database entry
};

// XDG_DATA_HOME when it is absolute, else `<home>/.local/share` with HOME or else the user
// database's home; none without a home.
std::optional<std::filesystem::path> data_folder(const DataFolderSources& sources);

// The data folder of this process.
std::optional<std::filesystem::path> data_folder();

}  // namespace pelko::shell
