#pragma once
// File descriptors: the one owner, the write loop, and the text of an errno value.
#include <string>
#include <string_view>
#include <utility>

namespace pelko::fd {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now; false (errno set) when close reports an error.
  bool close();

 private:
  int fd_ = -1;
};

// Writes all of `data`, retrying after EINTR; false (errno set) on a failed write.
bool write_all(int fd, std::string_view data);

// The system's sentence for an errno value ("No such file or directory").
std::string errno_text(int err);

}  // namespace pelko::fd
