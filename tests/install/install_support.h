#pragma once
// What the install and package tests share: where the staged tree and the package are, running a
// tool, and reading a desktop entry and a PNG's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <stdlib.h>

#include "platform/process.h"
#include "support/temp_folder.h"

namespace pelko::testing {

inline const std::string kIdentifier = "com.pelko.desktop";
inline const std::vector<int> kIconSizes = {16, 24, 32, 48, 64, 128, 256, 512};

// The tree `cmake --install` put under a DESTDIR (prefix /usr/local), and its prefix inside it.
inline std::filesystem::path staged_root() {
  return std::filesystem::path(PELKO_BINARY_DIR) / "tests" / "install" / "destdir";
}
inline std::filesystem::path staged_prefix() {
  return staged_root() / "usr" / "local";
}

// The .deb that CPack built.
inline std::optional<std::filesystem::path> built_package() {
  std::filesystem::path dir = std::filesystem::path(PELKO_BINARY_DIR) / "package";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".deb") return entry.path();
  }
  return std::nullopt;
}

using TempDir = TempFolder;

// A tool's one line of output, without its line end.
inline std::string text_line(std::string out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct ToolRun {
  bool ran = false;
  bool ok = false;
  std::string out;
  std::string err;
};

inline ToolRun run_tool(std::vector<std::string> argv,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  process::Command command;
  command.argv = std::move(argv);
  command.env_set = std::move(env);
  auto out = process::run(command);
  if (!out) return {false, false, {}, out.error()};
  return {true, out->status.success(), out->out, out->err};
}

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_bytes(const std::filesystem::path& file, std::string_view data) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
}

// The keys of the [Desktop Entry] group.
inline std::map<std::string, std::string> desktop_entry(const std::filesystem::path& file) {
  std::map<std::string, std::string> keys;
  std::istringstream in(read_bytes(file));
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    auto eq = line.find('=');
    if (in_group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Width and height from a PNG's header; none when the file is no PNG.
inline std::optional<std::pair<int, int>> png_size(const std::filesystem::path& file) {
  std::string bytes = read_bytes(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<int>(v);
  };
  return std::pair{be32(16), be32(20)};
}

// The lines of a tool's output.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace pelko::testing
