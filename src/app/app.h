#pragma once
// The application state that most commands take: registered once by the setup step, never
// replaced. It has no lock of its own; each shared part guards itself.
#include <filesystem>
#include <memory>

#include "background/background.h"
#include "browser/browser_registry.h"
#include "db/database.h"
#include "db/thread_events.h"
#include "host/child_views.h"
#include "runs/run_registry.h"

namespace pelko::app {

struct App {
  std::filesystem::path worktrees;  // <app data folder>/worktrees; not created here
  db::DatabasePtr db;
  runs::RunRegistryPtr runs;
  db::RunEventSinkPtr events;
  browser::BrowserRegistryPtr browsers;
  host::ChildViews* child_views = nullptr;  // see SetupInputs
  // Last, so that it is stopped and joined before the parts its passes use go.
  std::unique_ptr<background::BackgroundLoop> poll_loop;
};

}  // namespace pelko::app
