/*
 * Installs a downloaded update over the running program and starts the program again. The
 * installation format, read from a record inside the program file, picks the way: an AppImage is
 * swapped by renaming a new file over it, while a deb or rpm goes into a temporary file that the
 * system's package manager installs. Both ways write the package to disk in full before anything
 * uses it, and remove the temporary file if a later step fails. Restarting is a separate call to
 * make after a successful install, since it runs whatever file is then at the program's path.
 */
#include "updates/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

#ifndef PELKO_BUNDLE_TYPE
#define PELKO_BUNDLE_TYPE ""
#endif

// The tag and, after it, the installation format, NUL-padded to the end of the array. Volatile so
// that the bytes are read from the program file as the packaging step left them.
extern "C" __attribute__((used)) volatile const char pelko_bundle_type_record[50] =
    "PELKO_BUNDLE_TYPE=" PELKO_BUNDLE_TYPE;

namespace pelko::updates {

namespace {

namespace fs = std::filesystem;

// Must equal the length of the tag in the record above. With 50 bytes in all, 32 are left for the
// format.
constexpr std::size_t kTagLength = 18;  // "PELKO_BUNDLE_TYPE="
constexpr std::size_t kRecordLength = sizeof pelko_bundle_type_record;

// Removes a temporary file when it goes out of scope, unless kept.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  // Two copies would both unlink the same path. Declaring these also rules out moving, so the
  // object stays in the scope that made it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // An empty path tells the destructor that there is nothing to remove.
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Writes `data` to the open file, sets its mode and flushes it to disk; the error is the system's.
std::expected<void, std::string> fill_file(fd::Fd file, std::string_view data, mode_t mode) {
  // The calls stop at the first failure, so errno belongs to the one that failed. The mode is set
  // before the flush so that it reaches the disk with the data, and fchmod is not narrowed by the
  // umask.
  if (!fd::write_all(file.get(), data) || ::fchmod(file.get(), mode) != 0 ||
      ::fsync(file.get()) != 0) {
    return std::unexpected(fd::errno_text(errno));
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (!file.close()) return std::unexpected(fd::errno_text(errno));
  return {};
}

// Trimming first keeps a final newline from giving an empty line: "a\nb\n" becomes "a\nb", the
// newline is found at 1, and "b" is left. Text without a newline is returned whole, trimmed.
std::string last_line(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  auto nl = trimmed.rfind('\n');
  if (nl != std::string_view::npos) trimmed.remove_prefix(nl + 1);
  return text::utf8_lossy(text::trim(trimmed));
}

std::expected<void, std::string> install_package_file(std::string_view bundle_type,
                                                      std::string_view package,
                                                      const std::optional<fs::path>& root) {
  // An empty TMPDIR counts as unset.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp) ? tmp : "/tmp";
  std::string suffix = "." + std::string(bundle_type);
  // mkostemps replaces the six X's in place, so they must stand directly before the suffix, whose
  // length it is given: 4 for ".deb". Afterwards the string holds the real file name.
  std::string name = dir + "/pelko-desktop-update-XXXXXX" + suffix;
  fd::Fd out(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!out) {
    return std::unexpected(
        fmt::format("the package could not be written to {}: {}", dir, fd::errno_text(errno)));
  }
  // Created only once the file exists. It lives until the function returns, so the package is
  // still there while the package manager runs.
  TempFile file(name);
  if (auto filled = fill_file(std::move(out), package, 0600); !filled) {
    return std::unexpected(
        fmt::format("the package could not be written to {}: {}", name, filled.error()));
  }

  process::Command command;
  command.argv = package_install_command(bundle_type, name, ::geteuid() == 0, root);
  // With no input to read, the package manager cannot sit waiting for an answer.
  command.in = process::Stdio::Null;
  auto ran = process::run(command);
  // This is "pkexec" when the program does not run as root, so the messages below then name that
  // and not dpkg or rpm.
  const std::string& program = command.argv.front();
  if (!ran)
    return std::unexpected(fmt::format("{} could not be started: {}", program, ran.error()));
  if (ran->status.success()) return {};
  // The error output is preferred, and standard output is used only when that has no text. If both
  // are blank, the message gives just the status or signal.
  std::string why = last_line(ran->err);
  if (why.empty()) why = last_line(ran->out);
  std::string ended = ran->status.exited
                          ? fmt::format("{} ended with status {}", program, ran->status.code)
                          : fmt::format("{} was ended by signal {}", program, ran->status.signal);
  if (why.empty()) return std::unexpected(ended);
  return std::unexpected(fmt::format("{}: {}", ended, why));
}

// Returns an empty string when the link cannot be read, which restart_program checks for.
std::string self_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string path = exe.string();
  // A package manager that replaced the file leaves the old one unlinked.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

// The format in a record's bytes after the tag: up to the first NUL.
std::optional<std::string> format_after_tag(std::string_view rest) {
  // In "deb" followed by NULs, the first NUL is at 3 and "deb" is taken. Without a NUL, find gives
  // npos and the minimum limits the text to 32 bytes, which matters when the view runs on through
  // the rest of a program file.
  std::string type(rest.substr(0, std::min(rest.find('\0'), kRecordLength - kTagLength)));
  if (type.empty()) return std::nullopt;
  return type;
}

std::optional<std::string> recorded_bundle_type() {
  std::string record;
  // The array is volatile, so it is copied byte by byte. The NULs are copied too, and the string
  // is always 50 bytes long.
  for (std::size_t i = 0; i < kRecordLength; ++i) record += pelko_bundle_type_record[i];
  return format_after_tag(std::string_view(record).substr(kTagLength));
}

std::optional<std::string> bundle_type_in_file(const fs::path& program) {
  // A file that cannot be read counts as empty, so it gives no format, just like one without the
  // tag.
  const std::string bytes = files::read_file(program).value_or("");
  // The tag is taken from this program's own record, so that no second copy of it is compiled in.
  std::string tag;
  for (std::size_t i = 0; i < kTagLength; ++i) tag += pelko_bundle_type_record[i];
  auto at = bytes.find(tag);
  if (at == std::string::npos) return std::nullopt;
  return format_after_tag(std::string_view(bytes).substr(at + kTagLength));
}

// Builds the arguments without running anything. As an ordinary user with a deb this gives pkexec,
// dpkg, -i and the file; as root with an rpm and the root /mnt it gives rpm, --root, /mnt, -U and
// the file. Any format but "rpm" is handled as a deb, so the caller must sort out others first.
std::vector<std::string> package_install_command(std::string_view bundle_type, const fs::path& file,
                                                 bool as_root,
                                                 const std::optional<fs::path>& root) {
  std::vector<std::string> argv;
  if (!as_root) argv.push_back("pkexec");
  if (bundle_type == "rpm") {
    argv.push_back("rpm");
    if (root) argv.insert(argv.end(), {"--root", root->string()});
    argv.insert(argv.end(), {"-U", file.string()});
  } else {
    argv.push_back("dpkg");
    if (root) argv.push_back("--root=" + root->string());
    argv.insert(argv.end(), {"-i", file.string()});
  }
  return argv;
}

std::expected<void, std::string> replace_appimage(const fs::path& appimage,
                                                  std::string_view package) {
  std::error_code ec;
  // Symbolic links are resolved so that the rename below replaces the file itself and not a link
  // to it.
  fs::path target = fs::canonical(appimage, ec);
  if (ec)
    return std::unexpected(
        fmt::format("the AppImage {} is not there: {}", appimage.string(), ec.message()));
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    return std::unexpected(
        fmt::format("the AppImage {} cannot be read: {}", target.string(), fd::errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("the AppImage {} is not a file", target.string()));
  }
  // The new file is made in the target's own directory because rename cannot move a file across
  // file systems.
  std::string name =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  fd::Fd out(::mkostemp(name.data(), O_CLOEXEC));
  if (!out) {
    return std::unexpected(fmt::format("the new AppImage could not be written beside {}: {}",
                                       target.string(), fd::errno_text(errno)));
  }
  TempFile file(name);
  // The old permissions are kept, with read and execute for the owner added so that the new file
  // can start: 0644 becomes 0744.
  mode_t mode = (st.st_mode & 07777) | S_IRUSR | S_IXUSR;
  if (auto filled = fill_file(std::move(out), package, mode); !filled) {
    return std::unexpected(fmt::format("the new AppImage could not be written beside {}: {}",
                                       target.string(), filled.error()));
  }
  // The rename swaps the file in one step, so the path leads to either the whole old file or the
  // whole new one. A process running the old file keeps it.
  if (::rename(name.c_str(), target.c_str()) != 0) {
    return std::unexpected(fmt::format("the AppImage {} could not be replaced: {}", target.string(),
                                       fd::errno_text(errno)));
  }
  file.keep();
  return {};
}

// The format decides the route, and `root` has an effect only for deb and rpm.
std::expected<void, std::string> install_package(const std::optional<std::string>& bundle_type,
                                                 std::string_view package,
                                                 const std::optional<fs::path>& root) {
  if (!bundle_type) {
    return std::unexpected(
        std::string("this program was not installed from a package, so it cannot replace itself"));
  }
  if (*bundle_type == "appimage") {
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage) {
      return std::unexpected(
          std::string("APPIMAGE is not set, so the AppImage to replace is unknown"));
    }
    return replace_appimage(appimage, package);
  }
  if (*bundle_type == "deb" || *bundle_type == "rpm") {
    return install_package_file(*bundle_type, package, root);
  }
  return std::unexpected(
      fmt::format("packages of the installation format {} cannot be installed", *bundle_type));
}

// Does not return on success, because the new program takes over this process. A returned string
// is therefore always an error text.
std::string restart_program(const std::optional<std::string>& bundle_type) {
  std::string program;
  const char* appimage = std::getenv("APPIMAGE");
  // Inside a running AppImage, the program's own path lies in the mounted image, so the AppImage
  // file has to come from the environment.
  if (bundle_type == "appimage" && appimage && *appimage) {
    program = appimage;
  } else {
    program = self_program();
  }
  if (program.empty()) return "the program's own file is not known";
  std::vector<std::string> args = process::own_arguments();
  if (args.empty()) args.push_back(program);
  // The original arguments are passed on, with the first one replaced by the path that is really
  // started.
  args[0] = program;
  std::vector<char*> argv;
  // These pointers lead into the strings in `args`, which must not change before execv. The list
  // has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards unwritten stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return fmt::format("{} could not be started: {}", program, fd::errno_text(errno));
}

}  // namespace pelko::updates
