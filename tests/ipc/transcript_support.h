#pragma once
// What the transcript tests share: reading files, listing the NAME.jsonl fixtures of a folder, and
// making pelko-ipc output comparable (random ids become @UUID1@, @UUID2@ ... in order of
// appearance, times near now @TIME@, the temporary root @ROOT@).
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

}  // namespace pelko::testing
