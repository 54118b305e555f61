#include "sources/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.h"
#include "platform/text.h"

namespace pelko::sources {

namespace {

bool is_blank(std::string_view line) {
  return text::trim(line).empty();
}

// Separators and quotes are ASCII, so a walk over the bytes of valid UTF-8 sees the same
// characters as a walk over its scalar values.
char separator_of(std::string_view header) {
  if (header.find(',') != std::string_view::npos) return ',';
  if (header.find(';') != std::string_view::npos) return ';';
  return ',';
}

std::string_view without_byte_order_marks(std::string_view line) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  return line;
}

// The next line of `text` from `pos` (without its line feed or the carriage return before it).
std::string_view next_line(std::string_view text, std::size_t& pos) {
  std::size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
  pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The bytes of the regular file, read once and at most up to the size limit. The file is opened
// without blocking and tested again once open, so a path swapped for a FIFO meanwhile never
// blocks, and a file that grows while it is read stops at the limit.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return std::unexpected(std::string(kCsvNotText));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(std::string(kCsvNotText));
  if (static_cast<std::uintmax_t>(info.st_size) > kCsvSizeLimit)
    return std::unexpected(std::string(kCsvTooLarge));
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kCsvSizeLimit) return std::unexpected(std::string(kCsvTooLarge));
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kCsvSizeLimit + 1));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(kCsvNotText));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (!text::is_valid_utf8(bytes)) return std::unexpected(std::string(kCsvNotText));
  return bytes;
}

}  // namespace

std::vector<std::string> split_csv_line(std::string_view line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  auto finish = [&] {
    fields.emplace_back(text::trim(field));
    field.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == separator && !quoted) {
      finish();
      continue;
    }
    field += c;
  }
  finish();
  return fields;
}

std::expected<SourceTable, std::string> read_csv_source(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    return std::unexpected(std::string(kCsvCannotRead));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kCsvSizeLimit) {
    return std::unexpected(std::string(kCsvTooLarge));
  }
  // Only a regular file is opened: a folder, a FIFO or a device (/dev/zero) is no CSV file.
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kCsvNotText));
  auto content = read_whole(path);
  if (!content) return std::unexpected(content.error());
  std::string_view text = *content;

  SourceTable table;
  std::size_t pos = 0;
  std::string_view header;
  bool found = false;
  while (pos <= text.size()) {
    header = next_line(text, pos);
    if (!is_blank(header)) {
      found = true;
      break;
    }
  }
  if (!found) return table;

  char separator = separator_of(header);
  table.columns = split_csv_line(without_byte_order_marks(header), separator);
  while (pos <= text.size()) {
    std::string_view line = next_line(text, pos);
    if (is_blank(line)) continue;
    if (table.rows.size() >= kSourceRowLimit) {
      ++table.more;
      continue;
    }
    auto cells = split_csv_line(line, separator);
    cells.resize(table.columns.size());
    table.rows.push_back(std::move(cells));
  }
  return table;
}

}  // namespace pelko::sources
