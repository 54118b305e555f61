#pragma once
// What the transcript tests share: reading files, listing the NAME.jsonl fixtures of a folder,
// making pelko-ipc output comparable (random ids become @UUID1@, @UUID2@ ... in order of
// appearance, times near now @TIME@, the temporary root @ROOT@), and one runner for transcripts
// on prepared data (`run_prepared_transcript`).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/json.h"

namespace pelko::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

inline std::string normalise_transcript(std::string out, const std::string& root) {
  replace_all(out, root, "@ROOT@");
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::map<std::string, std::string> names;
  std::string result;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), uuid); it != std::sregex_iterator();
       ++it) {
    result.append(out, last, it->position() - last);
    auto [entry, inserted] = names.emplace(it->str(), "");
    if (inserted) entry->second = "@UUID" + std::to_string(names.size()) + "@";
    result += entry->second;
    last = it->position() + it->length();
  }
  result.append(out, last);

  // Times near now: keys ending in "_at" or "At" holding a millisecond count.
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  static const std::regex time_key("(\"[A-Za-z_]*(_at|At)\":)([0-9]{12,})");
  std::string timed;
  last = 0;
  for (auto it = std::sregex_iterator(result.begin(), result.end(), time_key);
       it != std::sregex_iterator(); ++it) {
    timed.append(result, last, it->position() - last);
    long long v = std::stoll((*it)[3].str());
    timed += (*it)[1].str();
    timed += std::llabs(v - now) < 86'400'000LL ? "@TIME@" : (*it)[3].str();
    last = it->position() + it->length();
  }
  timed.append(result, last);
  return timed;
}

// The NAME of every NAME.jsonl in `folder`, sorted.
inline std::vector<std::string> transcript_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".jsonl") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Answers longer than `limit` bytes (a cut diff) by their byte size and their last 80 bytes.
inline std::string shorten_long_answers(const std::string& out, std::size_t limit) {
  std::istringstream in(out);
  std::string result;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > limit) {
      auto value = parse_json(line);
      if (value && value->is_object() && value->contains("ok") && (*value)["ok"].is_string()) {
        const std::string text = (*value)["ok"].get<std::string>();
        Json shown = Json::object();
        shown["bytes"] = text.size();
        shown["ends"] = text.substr(text.size() - 80);
        (*value)["ok"] = shown;
        line = dump(*value);
      }
    }
    result += line + "\n";
  }
  return result;
}

// One family of transcripts on prepared data.
struct PreparedTranscripts {
  std::filesystem::path folder;    // holds NAME.jsonl, NAME.out and the optional files
  std::filesystem::path fixtures;  // what FIXTURES names and @FIXTURES@ stands for
  std::string root_prefix;         // of the temporary root's name
  std::vector<std::string> folders = {"data", "home", "tmp"};  // made in the root
  std::size_t long_answer = 0;  // when not 0, answers longer than this are shortened
};

// For NAME in `set.folder`: a fresh root with the set's folders; the database created with its
// schema; NAME.setup.sh (when present) run by bash with ROOT, DB and FIXTURES set; pelko-ipc run
// on NAME.jsonl (@ROOT@ replaced) with only PATH, XDG_DATA_HOME, HOME, TMPDIR and the lines of
// NAME.env (@ROOT@ and @FIXTURES@ replaced) in its environment; NAME.after.sh (when present) run
// last, its output following a "--- after" line. The whole is compared with NAME.out after
// normalising (@FIXTURES@, then `normalise_transcript`). PELKO_UPDATE_GOLDEN=1 rewrites the .out.
inline void run_prepared_transcript(const PreparedTranscripts& set, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path ipc = fs::path(PELKO_BINARY_DIR) / "pelko-ipc";
  const fs::path root =
      fs::temp_directory_path() / (set.root_prefix + name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const auto& d : set.folders) fs::create_directories(root / d);
  const fs::path data_dir = root / "data" / "com.pelko.desktop";
  {
    auto db = db::prepare_database(data_dir);
    ASSERT_TRUE(db) << db.error();
  }
  const std::string script_env = "ROOT=" + shell_quote(root.string()) +
                                 " DB=" + shell_quote((data_dir / db::kDatabaseFile).string()) +
                                 " FIXTURES=" + shell_quote(set.fixtures.string());
  auto run_script = [&](const std::string& suffix, const fs::path& log) {
    const fs::path script = set.folder / (name + suffix);
    if (!fs::exists(script)) return false;
    std::string cmd = "cd " + shell_quote(root.string()) + " && " + script_env + " bash -e " +
                      shell_quote(script.string()) + " > " + shell_quote(log.string()) + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(log);
    return true;
  };
  run_script(".setup.sh", root / "setup.log");
  if (::testing::Test::HasFailure()) return;

  std::string input = read_file(set.folder / (name + ".jsonl"));
  replace_all(input, "@ROOT@", root.string());
  std::ofstream(root / "input.jsonl") << input;
  std::string env =
      "env -i PATH=/usr/bin:/bin XDG_DATA_HOME=" + shell_quote((root / "data").string()) +
      " HOME=" + shell_quote((root / "home").string()) +
      " TMPDIR=" + shell_quote((root / "tmp").string());
  if (fs::exists(set.folder / (name + ".env"))) {
    std::ifstream in(set.folder / (name + ".env"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      replace_all(line, "@ROOT@", root.string());
      replace_all(line, "@FIXTURES@", set.fixtures.string());
      env += " " + shell_quote(line);
    }
  }
  std::string cmd = env + " " + ipc.string() + " --serial < " +
                    shell_quote((root / "input.jsonl").string()) + " > " +
                    shell_quote((root / "output").string()) + " 2> " +
                    shell_quote((root / "stderr").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(root / "stderr");
  std::string actual = read_file(root / "output");
  if (set.long_answer) actual = shorten_long_answers(actual, set.long_answer);
  if (run_script(".after.sh", root / "after")) actual += "--- after\n" + read_file(root / "after");

  replace_all(actual, set.fixtures.string(), "@FIXTURES@");
  actual = normalise_transcript(std::move(actual), root.string());
  const fs::path expected_path = set.folder / (name + ".out");
  const char* update = std::getenv("PELKO_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") std::ofstream(expected_path) << actual;
  EXPECT_EQ(actual, read_file(expected_path)) << "stderr: " << read_file(root / "stderr");
  fs::remove_all(root);
}

}  // namespace pelko::testing
