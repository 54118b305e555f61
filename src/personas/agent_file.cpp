/*
 * Turns an agent file, a text with front matter between "---" marks and instructions below it,
 * into a stored persona. The file is read whole within a size limit and must be valid UTF-8; its
 * front matter fields are then looked up by key and reshaped into a PersonaInput, which
 * save_persona stores. Parsing works on text alone, without a file or a database. An error in
 * reading or parsing ends the import before anything is saved.
 */
#include "personas/agent_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/fd.h"
#include "platform/text.h"

namespace pelko::personas {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 6> kReadOnlyTools = {"LS",   "Read",     "Grep",
                                                            "Glob", "WebFetch", "WebSearch"};

// "read" when every listed tool only reads; "edit" otherwise, also for no list or an empty entry.
std::string access_for_tools(std::string_view tools) {
  // Names are compared exactly, case included: "Read, Grep" gives "read", while "Read, Bash",
  // "read" and "Read," with its empty last entry all give "edit".
  if (tools.empty()) return "edit";
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = tools.find(',', start);
    // After the last comma the length is npos - start, which still reaches to the end of the text.
    std::string_view entry = text::trim(tools.substr(start, comma - start));
    if (std::ranges::find(kReadOnlyTools, entry) == kReadOnlyTools.end()) return "edit";
    if (comma == std::string_view::npos) return "read";
    start = comma + 1;
  }
}

// The front matter name as a persona name: "-" and "_" as spaces, an ASCII first letter in upper
// case, at most 40 characters.
std::string persona_name(std::string_view value) {
  std::string name;
  for (char c : value) name.push_back(c == '-' || c == '_' ? ' ' : c);
  // "code-reviewer" becomes "Code reviewer". A first byte of 0x80 or more belongs to a multi-byte
  // UTF-8 character, which toupper on a single byte could damage.
  if (!name.empty() && static_cast<unsigned char>(name[0]) < 0x80)
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return std::string(text::take_chars(name, kNameChars));
}

std::string_view strip_ends(std::string_view s, char quote) {
  while (!s.empty() && s.front() == quote) s.remove_prefix(1);
  while (!s.empty() && s.back() == quote) s.remove_suffix(1);
  return s;
}

// The whole file, when it is a regular file no larger than an agent file may be.
db::Result<std::string> read_agent_file(const std::filesystem::path& path) {
  // Non-blocking, so that a named pipe in place of the file does not hold the call.
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(std::string(kFileUnreadable));
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the answer holds for the very file that
  // is read below, even if the path is replaced meanwhile.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string(kFileUnreadable));
  if (static_cast<std::uint64_t>(st.st_size) > kAgentFileBytes)
    return std::unexpected(std::string(kFileTooLarge));
  std::string bytes;
  std::array<char, 16384> buffer{};
  // One byte past the limit tells a file that grew since it was looked at.
  while (bytes.size() <= kAgentFileBytes) {
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(kFileUnreadable));
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!text::is_valid_utf8(bytes)) return std::unexpected(std::string(kFileUnreadable));
  if (bytes.size() > kAgentFileBytes) return std::unexpected(std::string(kFileTooLarge));
  return bytes;
}

}  // namespace

std::string front_matter_value(std::string_view front_matter, std::string_view key) {
  std::size_t start = 0;
  while (start <= front_matter.size()) {
    std::size_t end = front_matter.find('\n', start);
    std::string_view line = front_matter.substr(start, end - start);
    // On the last line this moves past the end and so stops the loop; a plain size() would pass
    // the loop condition once more.
    start = end == std::string_view::npos ? front_matter.size() + 1 : end + 1;
    // Only the first colon splits the line, so "description: Use when: asked" keeps "Use when:
    // asked". The first line with the key wins, and its indentation does not matter.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (text::trim(line.substr(0, colon)) != key) continue;
    std::string_view value = text::trim(line.substr(colon + 1));
    // Double quotes go first, then single ones, and every repeat at either end goes with them;
    // quotes inside the value stay.
    return std::string(strip_ends(strip_ends(value, '"'), '\''));
  }
  return {};
}

db::Result<PersonaInput> agent_file_persona(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!text.starts_with("---")) return std::unexpected(std::string(kNotAnAgentFile));
  std::string_view rest = text.substr(3);
  // The newline that ends the opening line may already begin the closing mark, so "---\n---" has
  // an empty front matter and is then refused for want of a name.
  std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::unexpected(std::string(kNotAnAgentFile));
  std::string_view front = rest.substr(0, close);
  // The 4 skips the newline and the three dashes of the closing mark.
  std::string_view body = rest.substr(close + 4);

  std::string name = front_matter_value(front, "name");
  if (text::trim(name).empty()) return std::unexpected(std::string(kNotAnAgentFile));
  PersonaInput in;
  in.access = access_for_tools(front_matter_value(front, "tools"));
  in.model = front_matter_value(front, "model");
  // "inherit" is stored as an empty model, the same as a file that names none.
  if (in.model == "inherit") in.model.clear();
  in.name = persona_name(name);
  in.effort = front_matter_value(front, "effort");
  in.role = std::string(text::take_chars(front_matter_value(front, "description"), kRoleChars));
  in.instructions = std::string(text::trim(body));
  // The colour and the provider are fixed here; they are not read from the file.
  in.color = "accent";
  in.provider = "claude";
  return in;
}

db::Result<db::Persona> import_persona(db::Database& db, const std::filesystem::path& path) {
  auto text = read_agent_file(path);
  if (!text) return std::unexpected(text.error());
  auto input = agent_file_persona(*text);
  if (!input) return std::unexpected(input.error());
  return save_persona(db, *input);
}

}  // namespace pelko::personas
