#pragma once
// The whole application shell: every port, and the managed values found by type. The GTK/WebKit
// front end implements it for the real window; pelko-ipc and the tests implement it with a
// recording back end. The dispatcher and the setup step take it whole; subsystems take a port.
#include "host/call.h"
#include "host/managed_state.h"
#include "host/ports.h"
#include "host/tray.h"

namespace pelko::host {

class Shell : public Events,
              public Windows,
              public Opener,
              public Notifier,
              public Tray,
              public Lifecycle {
 public:
  ManagedState& state() { return state_; }

 private:
  ManagedState state_;
};

}  // namespace pelko::host
