/*
 * Exercises a wrapper over the system's dynamic loader: a failed open gives its error at once,
 * while a failed bind() only leaves the pointer null, and complete() later names the first missing
 * function, so a caller can bind a whole set and check once.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pelko {
namespace {

TEST(SharedLibrary, AnAbsentLibraryIsASentenceNamingItAndTheLoadersReason) {
  auto lib = SharedLibrary::open("libpelko-absent.so.9", "The absent library");
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error(),
            "The absent library could not be opened: libpelko-absent.so.9: cannot open shared "
            "object file: No such file or directory.");
}

TEST(SharedLibrary, FoundFunctionsWorkAndTheFirstMissingOneIsNamed) {
  auto lib = SharedLibrary::open("libc.so.6", "libc");
  ASSERT_TRUE(lib) << lib.error();
  decltype(&std::strlen) length = nullptr;
  lib->bind(length, "strlen");
  ASSERT_TRUE(length);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_TRUE(lib->complete());

  // Both start non-null, so the null checks below prove that bind() overwrites its target when the
  // lookup fails.
  decltype(&std::strlen) first = &std::strlen, second = &std::strlen;
  lib->bind(first, "pelko_absent_first");
  lib->bind(second, "pelko_absent_second");
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  auto done = lib->complete();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "libc could not be opened: libc.so.6 has no pelko_absent_first.");
}

}  // namespace
}  // namespace pelko
