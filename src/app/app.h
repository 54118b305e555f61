#pragma once
// The application state that most commands take: registered once by the setup step, never
// replaced. It has no lock of its own; each shared part guards itself.
#include <filesystem>

#include "browser/browser_registry.h"
#include "db/database.h"
#include "db/thread_events.h"
#include "runs/run_registry.h"

namespace pelko::app {

struct App {
  std::filesystem::path worktrees;  // <app data folder>/worktrees; not created here
  db::DatabasePtr db;
  runs::RunRegistryPtr runs;
  db::RunEventSinkPtr events;
  browser::BrowserRegistryPtr browsers;
};

}  // namespace pelko::app
