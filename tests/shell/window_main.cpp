// The entry of the window tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // The application's tasks are not joined; leave without running static destructors under them.
  std::_Exit(result);
}
