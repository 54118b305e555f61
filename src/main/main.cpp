// Process entry of Pelko Desktop.
#include <cstdio>

#include "db/database.h"

int main(int, char**) {
  auto db = pelko::db::prepare_database(pelko::db::app_data_dir());
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 101;
  }
  return 0;
}
