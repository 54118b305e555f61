/*
 * Reads /proc afresh on each call: stat_of picks its values from the fields stat_fields splits
 * out, and pids keeps the directory names made only of digits.
 */
#include "platform/proc_files.h"

#include <sstream>
#include <system_error>

#include "platform/files.h"

namespace pelko::process::proc {

std::optional<std::vector<std::string>> stat_fields(pid_t pid) {
  std::string stat = files::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The last ')' counts because the name may itself hold one: "7 (a) b) S 1" yields S, 1. An
  // unreadable file reads as empty text and ends here too.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream line(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; line >> field;) fields.push_back(std::move(field));
  return fields;
}

std::optional<Stat> stat_of(pid_t pid) {
  auto fields = stat_fields(pid);
  // Field 22 sits at index 19, so 20 entries are needed.
  if (!fields || fields->size() < 22 - 2) return std::nullopt;
  try {
    Stat out;
    out.state = (*fields)[3 - 3].front();
    out.pgid = static_cast<pid_t>(std::stol((*fields)[5 - 3]));
    out.start = std::stoull((*fields)[22 - 3]);
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<pid_t> pids() {
  std::vector<pid_t> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  // A failed step ends the walk, returning the pids gathered so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

}  // namespace pelko::process::proc
