/*
 * Takes a call from a window to its command and sends back the answer. `deliver_call` checks
 * permission, leaves plug-in calls to the shell and passes the rest to `invoke_handler`, which
 * finds the command in the table and runs it at once or as a task. `run_command` then gathers what
 * the table entry asks for, runs the body and answers through the call's responder.
 */
#include "app/dispatcher.h"

#include <array>
#include <cstddef>
#include <exception>
#include <unordered_map>

#include <fmt/format.h>

#include "config/acl.h"
#include "platform/tasks.h"

namespace pelko::app {

namespace {

// The managed values' names, in the order of `Managed`.
constexpr std::array<std::string_view, 4> kManagedNames = {"app", "updates", "voice", "catalog"};

// Takes the managed values and then the JSON arguments, in table order; the first failure is the
// call's answer.
std::expected<void, std::string> take_all(Invocation& inv, const host::Payload& payload) {
  host::ManagedState& state = inv.shell.state();
  for (Managed m : inv.spec.managed) {
    bool found = false;
    switch (m) {
      case Managed::app:
        found = static_cast<bool>(inv.app = state.get<App>());
        break;
      case Managed::updates:
        found = static_cast<bool>(inv.updates = state.get<updates::Updates>());
        break;
      case Managed::voice:
        found = static_cast<bool>(inv.voice = state.get<voice::VoiceState>());
        break;
      case Managed::catalog:
        found = static_cast<bool>(inv.catalog = state.get<models::ModelCatalogCache>());
        break;
    }
    // The enum's value is the index into `kManagedNames`, so a new managed value needs its name at
    // the same position as well as a case above.
    if (!found) {
      return std::unexpected(
          fmt::format("The value `{}` that command `{}` needs is not set up yet.",
                      kManagedNames[static_cast<std::size_t>(m)], inv.spec.name));
    }
  }
  // For a command without arguments the payload is not looked at, whatever it holds.
  if (inv.spec.args.empty()) return {};
  CallArgs args(inv.spec.name, payload);
  for (const ArgSpec& spec : inv.spec.args) {
    auto value = args.take(spec, inv.shell, inv.origin);
    if (!value) return std::unexpected(value.error());
    inv.args.add(spec.key, std::move(*value));
  }
  return {};
}

// Takes the arguments, runs the body and answers. Nothing thrown leaves it.
void run_command(host::Shell& shell, const CommandSpec& spec, host::Call call) {
  // The four pointers start as null and only those listed in the entry's `managed` are filled, so
  // a body may use no others.
  Invocation inv{shell, spec, std::move(call.origin), {}, nullptr, nullptr, nullptr, nullptr};
  Reply result;
  try {
    auto taken = take_all(inv, call.payload);
    result = taken ? spec.body(inv) : Reply(std::unexpected(taken.error()));
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format("The command {} failed: {}", spec.name, e.what()));
  } catch (...) {
    result = std::unexpected(fmt::format("The command {} failed.", spec.name));
  }
  // The responder is used once, after the try block, so a body that throws still gets its caller
  // an answer.
  if (result) {
    call.responder.ok_json(std::move(*result));
  } else {
    call.responder.err(std::move(result.error()));
  }
}

const std::unordered_map<std::string_view, const CommandSpec*>& command_index() {
  // Built on first use, which the language makes safe between threads, and never freed, so tasks
  // still running at exit can use it. Keys and pointers refer into the command table, whose
  // entries must therefore stay in place. Of two entries with one name, the first wins.
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, const CommandSpec*>();
    for (const CommandSpec& spec : command_table()) map->emplace(spec.name, &spec);
    return map;
  }();
  return *index;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  const auto& index = command_index();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool invoke_handler(host::Shell& shell, host::Call& call) {
  const CommandSpec* spec = find_command(call.command);
  // Returns before the call is moved from, so `deliver_call` can still answer through its
  // responder.
  if (!spec) return false;
  host::Call taken = std::move(call);
  if (spec->runs == Runs::sync) {
    run_command(shell, *spec, std::move(taken));
    return true;
  }
  // The shared pointer keeps the call alive after this function returns and lets the lambda be
  // copied even if a call cannot be. The shell is only borrowed and must outlive the task.
  auto job = std::make_shared<host::Call>(std::move(taken));
  tasks::spawn([&shell, spec, job] { run_command(shell, *spec, std::move(*job)); });
  return true;
}

// True means the call has been answered or will be; false leaves it untouched for the shell.
bool deliver_call(host::Shell& shell, host::Call& call) {
  config::CallOrigin origin{call.origin.window_label, call.origin.webview_label,
                            call.origin.local_page};
  // Comes before any lookup, so plug-in calls and unknown names are checked too.
  if (auto allowed = config::check_command(call.command, origin); !allowed) {
    call.responder.err(std::move(allowed.error()));
    return true;
  }
  if (call.command.starts_with("plugin:")) return false;
  if (invoke_handler(shell, call)) return true;
  call.responder.err(host::command_not_found(call.command));
  return true;
}

}  // namespace pelko::app
