/*
 * Turns a skill folder on disk into facts about it: its front matter, a bounded file list, the
 * files that can run, the hosts its texts name and its origin. walk carries one Walk record down
 * the tree, checking links against the resolved root. find_network_addresses takes the resulting
 * list, tests each name with is_script_file, then reads the files through read_utf8_file and
 * splits their text into words for hosts. Reads go through read_bounded, whose error texts the
 * scan compares to tell which files went unread.
 */
#include "skills/skill_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/fd.h"
#include "platform/process.h"
#include "platform/text.h"

namespace pelko::skills {

namespace {

// Strips every repeat of c from both ends, not just one pair, so ""x"" becomes x.
std::string strip_all(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

// Tested at each level of the walk, so a nested .git is left out too and its contents use up none
// of the file limit.
bool is_left_out(const std::string& name) {
  return name == ".git" || name == kOriginFile;
}

struct Walk {
  fs::path canonical;            // the folder resolved
  std::set<fs::path> ancestors;  // resolved folders on the way down: one met again is a loop
  SkillFiles out;
};

void walk(Walk& w, const fs::path& folder, const fs::path& relative);

// The erase on the way back keeps ancestors to the folders of the current path. Two sibling links
// to one folder are therefore both listed; only a link back up the path counts as a loop.
void descend(Walk& w, const fs::path& entry, const fs::path& resolved, const fs::path& relative) {
  w.ancestors.insert(resolved);
  walk(w, entry, relative);
  w.ancestors.erase(resolved);
}

void walk(Walk& w, const fs::path& folder, const fs::path& relative) {
  for (const auto& entry : sorted_folder_entries(folder)) {
    // The limit counts files, not skipped links. Each level tests it again, so a full list also
    // ends the loops of the folders above.
    if (w.out.files.size() >= kMaxSkillFiles) return;
    const fs::path name = entry.filename();
    if (is_left_out(name.string())) continue;
    const fs::path rel = relative / name;
    std::error_code ec;
    // symlink_status looks at the entry itself; status would follow the link and hide that it is
    // one.
    const auto own = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_symlink(own)) {
      const fs::path target = fs::canonical(entry, ec);
      // canonical fails for a dangling link, so a link to nowhere and a link out of the folder end
      // up in the same skipped list.
      if (ec || !resolves_within(target, w.canonical)) {
        w.out.skipped.push_back(path_text(rel.generic_string()));
        continue;
      }
      if (fs::is_directory(target, ec)) {
        if (w.ancestors.contains(target)) {
          w.out.skipped.push_back(path_text(rel.generic_string()));
          continue;
        }
        // Descends by the link's own path, so the files below are listed under the link's name,
        // while the resolved target is what the loop test remembers.
        descend(w, entry, target, rel);
        continue;
      }
      w.out.files.push_back(path_text(rel.generic_string()));
      continue;
    }
    if (fs::is_directory(own)) {
      const fs::path real = fs::canonical(entry, ec);
      if (ec) continue;
      descend(w, entry, real, rel);
      continue;
    }
    w.out.files.push_back(path_text(rel.generic_string()));
  }
}

// Brackets and quotes end a word as white space does, so an address inside a Markdown link or a
// quoted string comes out without them.
bool is_word_break(char32_t c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '"':
    case '\'':
    case '`':
      return true;
    default:
      return text::is_white_space(c);
  }
}

void add_host_of(std::string_view word, std::vector<std::string>& hosts) {
  if (word.size() <= 10) return;
  if (!word.starts_with("http://") && !word.starts_with("https://")) return;
  const auto first = word.find('/');
  const auto second = word.find('/', first + 1);
  std::string_view host = word.substr(second + 1);
  host = host.substr(0, host.find('/'));
  host = host.substr(0, host.find('?'));
  if (host.empty()) return;
  if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) return;
  hosts.emplace_back(host);
}

}  // namespace

// Directory iteration has no set order; sorting by bytes makes the walk, and where the file limit
// cuts it, repeatable. Capitals sort before small letters.
std::vector<fs::path> sorted_folder_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return out;
}

std::string path_text(const fs::path& path) {
  return text::utf8_lossy(path.native());
}

OJson text_array(const std::vector<std::string>& texts) {
  OJson out = OJson::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

// Compares whole components, so /a/skill-2 is not within /a/skill although the text begins alike.
// A path equal to the root counts as within, and a path that does not exist never does.
bool resolves_within(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // the empty last component of a root with a trailing "/"
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

bool has_skill_md(const fs::path& folder) {
  std::error_code ec;
  const fs::path file = folder / "SKILL.md";
  if (!fs::is_regular_file(file, ec)) return false;
  return resolves_within(file, folder);
}

namespace {

// The bytes of a regular file of at most `limit` bytes. The file is tested before it is opened
// (a FIFO or a device is never opened), opened without blocking and tested again, then read once
// into one buffer of its size.
std::expected<std::string, std::string> read_bounded(const fs::path& path, std::size_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fd::errno_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(fd::errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    return std::unexpected(std::string(kFileTooLarge));
  // The path may name something else by now than what stat saw. O_NONBLOCK keeps the open from
  // waiting on a FIFO, and fstat then tests the file actually opened.
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return std::unexpected(fd::errno_text(errno));
  if (::fstat(file.get(), &st) != 0) return std::unexpected(fd::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  std::string bytes;
  // The extra byte lets end of file show without growing the buffer: a 10-byte file gets 11 bytes,
  // the first read can return 10 and the next returns 0.
  bytes.resize(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(st.st_size), limit) + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fd::errno_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A file that grew past the limit while it was read.
    if (got > limit) return std::unexpected(std::string(kFileTooLarge));
    // A full buffer means the file grew since fstat. The size doubles but stops at limit + 1,
    // enough for one byte too many to be noticed.
    if (got == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit + 1));
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  auto bytes = read_bounded(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  auto bytes = read_bounded(path, kMaxSkillTextBytes);
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) return std::unexpected("stream did not contain valid UTF-8");
  return bytes;
}

// The first line must be ---, and reading stops at the next one, or at the end of the text if
// there is none. Each line splits at its first colon, so "description: Use when: asked" keeps "Use
// when: asked". A repeated key takes its last value.
FrontMatter parse_skill_front_matter(std::string_view text) {
  FrontMatter fm;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (text::trim(lines.front()) != "---") return fm;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (text::trim(lines[i]) == "---") break;
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = text::trim(lines[i].substr(0, colon));
    // Double quotes come off before single ones, so "'x'" gives x, while '"x"' keeps its double
    // quotes.
    const std::string value =
        strip_all(strip_all(text::trim(lines[i].substr(colon + 1)), '"'), '\'');
    if (key == "name") fm.name = value;
    if (key == "description") fm.description = value;
    if (key == "version") fm.version = value;
  }
  return fm;
}

SkillSummary summarize_skill(const fs::path& folder, const FrontMatter& front_matter) {
  return {path_text(folder),
          front_matter.name.empty() ? path_text(folder.filename()) : front_matter.name,
          front_matter.description, front_matter.version};
}

SkillFiles walk_skill_files(const fs::path& folder) {
  Walk w;
  std::error_code ec;
  w.canonical = fs::canonical(folder, ec);
  if (ec) return {};
  // The root counts as an ancestor from the start, so a link back to the skill folder itself is
  // skipped as a loop.
  w.ancestors.insert(w.canonical);
  walk(w, folder, {});
  return std::move(w.out);
}

std::vector<std::string> list_skill_files(const fs::path& folder) {
  return walk_skill_files(folder).files;
}

// Either sign is enough: a known ending in any letter case (run.PY) or an execute bit for anyone.
// A name such as .sh has its only dot in front, so just its mode decides.
bool is_script_file(const fs::path& folder, const std::string& relative) {
  static const std::set<std::string> kScript{"sh", "py",  "js",  "ts",  "rb",
                                             "pl", "mjs", "ps1", "exe", "bash"};
  const std::string name = fs::path(relative).filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 &&
      kScript.contains(text::to_lower(name.substr(dot + 1))))
    return true;
  struct stat st {};
  if (::stat((folder / relative).c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// pos moves past each character while at stays on its first byte, so the breaking character
// belongs to neither word. The call after the loop handles a last word that no break follows.
void collect_network_hosts(std::string_view text, std::vector<std::string>& hosts) {
  std::size_t word_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = text::next_char(text, pos);
    if (!is_word_break(c)) continue;
    add_host_of(text.substr(word_start, at - word_start), hosts);
    word_start = pos;
  }
  add_host_of(text.substr(word_start), hosts);
}

FolderScan find_network_addresses(const fs::path& folder) {
  FolderScan scan;
  const auto files = list_skill_files(folder);
  scan.file_count = files.size();
  for (const auto& f : files) {
    if (is_script_file(folder, f)) scan.scripts.push_back(f);
  }
  for (const auto& f : files) {
    auto content = read_utf8_file(folder / f);
    if (content) {
      collect_network_hosts(*content, scan.network);
      continue;
    }
    // The error texts serve as codes here, so read_bounded must keep returning exactly these
    // constants.
    if (content.error() == kFileTooLarge || content.error() == kNotARegularFile)
      scan.unscanned.push_back(f);
  }
  return scan;
}

// The null standard input leaves git nothing to wait for there. A git that cannot start and one
// that exits with failure both give "".
std::string git_output_in(const fs::path& folder, const std::string& a, const std::string& b,
                          const std::string& c) {
  process::Command cmd;
  cmd.argv = {"git", a, b, c};
  cmd.cwd = folder;
  cmd.in = process::Stdio::Null;
  auto done = process::run(cmd);
  if (!done || !done->status.success()) return "";
  return std::string(text::trim(text::utf8_lossy(done->out)));
}

// git also searches parent folders for a repository, so a skill in a subfolder of a checkout gets
// the label of that checkout.
std::string git_source_label(const fs::path& folder) {
  const std::string url = git_output_in(folder, "config", "--get", "remote.origin.url");
  if (url.empty()) return "";
  return url + " @ " + git_output_in(folder, "rev-parse", "--short", "HEAD");
}

// All or nothing: unless all three keys hold strings, there is no origin at all.
std::optional<Origin> read_skill_origin(const fs::path& folder) {
  auto content = read_utf8_file(folder / kOriginFile);
  if (!content) return std::nullopt;
  auto value = parse_json_strict(*content);
  if (!value || !value->is_object()) return std::nullopt;
  Origin origin;
  for (auto [key, field] : {std::pair{"from", &origin.from}, std::pair{"source", &origin.source},
                            std::pair{"version", &origin.version}}) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return origin;
}

std::string origin_text(const Origin& origin) {
  // With the replace handler, bytes that are not UTF-8 become replacement characters; the default
  // handler would throw.
  return OJson(origin).dump(2, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace pelko::skills
