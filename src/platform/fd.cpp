#include "platform/fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelko::fd {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() {
  int fd = std::exchange(fd_, -1);
  return fd < 0 || ::close(fd) == 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string errno_text(int err) {
  char buffer[256];
  // The GNU strerror_r returns its text (which need not be in `buffer`); thread-safe, unlike
  // strerror.
  return strerror_r(err, buffer, sizeof buffer);
}

}  // namespace pelko::fd
