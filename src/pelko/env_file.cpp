/*
 * Finds, parses and rewrites the env file. Reading splits the file into lines, and lookups parse
 * those lines on demand, so a change touches only the lines of its key. A change goes through
 * update_env_file, which holds the process-wide lock while it reads the file, runs the callback
 * and calls write_env_file. Readers take no lock: the new content is built in a temporary file and
 * renamed into place.
 */
#include "pelko/env_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/fd.h"
#include "platform/text.h"

namespace pelko::cloud {

namespace {

// Guards every write and read-modify-write of env files in this process.
std::recursive_mutex& env_file_mutex() {
  // Recursive because update_env_file holds it while write_env_file takes it again on the same
  // thread; a plain mutex must not be locked twice that way.
  static std::recursive_mutex m;
  return m;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> utf8_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// "/a" and "b" give "/a/b". An empty left side gets no slash, so the result stays relative instead
// of starting at the root.
std::string join(std::string left, std::string_view right) {
  if (!left.empty() && !left.ends_with('/')) left += '/';
  left += right;
  return left;
}

bool is_quote(char c) {
  return c == '\'' || c == '"';
}

// Reads the whole file; the error is errno.
std::expected<std::string, int> slurp(const std::filesystem::path& path) {
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(errno);
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A signal can interrupt a read before any byte arrived; that is not a failure of the file, so
    // the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    return data;
  }
}

}  // namespace

std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path) {
  auto data = slurp(path);
  if (!data) return std::unexpected(fd::errno_text(data.error()));
  return std::move(*data);
}

std::filesystem::path env_file_path() {
  // An empty PELKO_ENV_FILE or PELKO_HOME counts as unset, and the next choice is tried.
  if (auto f = utf8_var("PELKO_ENV_FILE"); f && !f->empty()) return *f;
  if (auto h = utf8_var("PELKO_HOME"); h && !h->empty()) return join(*h, "pelko.env");
  std::string home;
  if (auto h = utf8_var("HOME")) {
    home = *h;
  } else if (auto p = utf8_var("USERPROFILE")) {
    home = *p;
  }
  return join(join(join(home, ".config"), "pelko"), "pelko.env");
}

EnvFile read_env_file(const std::filesystem::path& path) {
  EnvFile env{path, {}, false};
  auto data = slurp(path);
  // stat tells a missing file from one that is there but cannot be read or is not UTF-8. Only the
  // second is marked unreadable; a missing file may be created by write_env_file.
  if (!data || !text::is_valid_utf8(*data)) {
    struct stat st;
    env.unreadable = ::stat(path.c_str(), &st) == 0;
    return env;
  }
  std::string_view rest = *data;
  // "A=1\r\nB=2\n" gives "A=1" and "B=2". The final line feed adds no empty line; otherwise each
  // rewrite, which ends the last line again, would make the file one line longer.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      env.lines.emplace_back(rest);
      break;
    }
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    env.lines.emplace_back(line);
    rest.remove_prefix(nl + 1);
  }
  return env;
}

// Splits at the first "=", so KEY="a=b" gives KEY and a=b. The result points into `line` and is
// valid only while that text stays alive and unchanged.
std::optional<EnvEntry> parse_env_line(std::string_view line) {
  std::string_view t = text::trim(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = text::trim(t.substr(0, eq));
  std::string_view value = text::trim(t.substr(eq + 1));
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  return EnvEntry{key, value};
}

std::string env_file_get(const std::vector<std::string>& lines, std::string_view key) {
  for (const auto& line : lines) {
    auto e = parse_env_line(line);
    if (e && e->key == key) return std::string(e->value);
  }
  return {};
}

// Replaces the first match because env_file_get reads the first match: with duplicates in the
// file, the new value is still the one found.
void env_file_set(EnvFile& env, std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  for (auto& l : env.lines) {
    auto e = parse_env_line(l);
    if (e && e->key == key) {
      l = std::move(line);
      return;
    }
  }
  env.lines.push_back(std::move(line));
}

void env_file_remove(std::vector<std::string>& lines, std::string_view key) {
  // Every match has to go: if only the first were dropped, a duplicate further down would become
  // the value env_file_get finds.
  std::erase_if(lines, [&](const std::string& l) {
    auto e = parse_env_line(l);
    return e && e->key == key;
  });
}

std::expected<void, std::string> write_env_file(const EnvFile& env) {
  std::lock_guard lock(env_file_mutex());
  if (env.unreadable) {
    return std::unexpected("The file " + env.path.string() +
                           " could not be read, so Pelko did not overwrite it.");
  }
  std::filesystem::path parent = env.path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::filesystem::path tmp = env.path;
  // "pelko.env" becomes "pelko.env.tmp" in the same folder, which keeps both names on one file
  // system, as rename needs.
  tmp.replace_extension("env.tmp");

  // Every line ends in a newline; a file without lines is one empty line.
  std::string content = fmt::format("{}\n", fmt::join(env.lines, "\n"));

  // A stale temporary file (or anything planted in its place) goes first, so the new one is
  // created here, owner-only from its first moment.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(fd::errno_text(errno));
  fd::Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(fd::errno_text(errno));
  // The error number comes in as an argument, so it is saved before closing and unlinking can
  // change errno.
  auto fail = [&](int err) {
    file.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(fd::errno_text(err));
  };
  if (!fd::write_all(file.get(), content)) return fail(errno);
  if (::fchmod(file.get(), 0600) != 0) return fail(errno);
  // The content is flushed before the rename, so that after a crash the real name does not point
  // to a file whose bytes were never written.
  if (::fsync(file.get()) != 0) return fail(errno);
  if (!file.close()) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fd::errno_text(err));
  }
  // The rename swaps the whole file at once: a reader without the lock gets the old text or the
  // new one, not a mixture.
  if (::rename(tmp.c_str(), env.path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fd::errno_text(err));
  }
  return {};
}

std::expected<void, std::string> update_env_file(const std::filesystem::path& path,
                                                 const EnvFileChange& change) {
  // Held from the reading to the writing, so two changes in this process cannot start from the
  // same old lines and undo each other. `change` runs under the lock and should stay short.
  std::lock_guard lock(env_file_mutex());
  EnvFile fresh = read_env_file(path);
  auto wanted = change(fresh);
  // A refusal and a plain false both leave the file untouched; only the refusal is reported as an
  // error.
  if (!wanted) return std::unexpected(wanted.error());
  if (!*wanted) return {};
  return write_env_file(fresh);
}

}  // namespace pelko::cloud
