#pragma once
// The number of descriptors a test may hold open.
#include <sys/resource.h>

namespace pelko::testing {

// Raises this process's soft limit on open descriptors to `want` when the hard limit allows it;
// whether the soft limit is now at least `want`.
inline bool raise_open_files(rlim_t want) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur < want && files.rlim_max >= want) {
    files.rlim_cur = want;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  }
  return files.rlim_cur >= want;
}

}  // namespace pelko::testing
