// Pelko Desktop's process entry.
#include <cstdio>
#include <cstdlib>

#include "main/desktop.h"

int main(int argc, char** argv) {
  int status = pelko::main::desktop_main(argc, argv);
  std::fflush(nullptr);
  // Long-lived tasks (the poll loop, the pools) are not joined; the process simply ends.
  std::_Exit(status);
}
