#pragma once
// The command dispatcher: the one handler the shell calls for every command addressed to the
// program. It matches the name against the command table, takes the arguments in table order and
// runs the command on the delivering thread (sync) or as a task (async), answering exactly once.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/args.h"
#include "host/shell.h"
#include "models/model_catalog.h"
#include "platform/json.h"
#include "updates/updates.h"
#include "voice/voice_state.h"

namespace pelko::app {

enum class Runs { sync, async };

// Managed values a command takes by type, named as the command declares them.
enum class Managed { app, updates, voice, catalog };

// A command's result as JSON text, or its error sentence.
using Reply = std::expected<std::string, std::string>;

struct CommandSpec;

// Everything a command body receives: the shell (application handle), the call's origin, the
// arguments taken in table order and the managed values it declared.
struct Invocation {
  host::Shell& shell;
  const CommandSpec& spec;
  host::CallContext origin;
  TakenArgs args;
  std::shared_ptr<App> app;
  std::shared_ptr<updates::Updates> updates;
  std::shared_ptr<voice::VoiceState> voice;
  std::shared_ptr<models::ModelCatalogCache> catalog;
};

using Body = Reply (*)(Invocation&);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<Managed> managed;
  std::vector<ArgSpec> args;
  Body body;
};

// The 143 commands.
const std::vector<CommandSpec>& command_table();

// The command of exactly this name (bytes compared, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

// True when the name is a command: the call is then taken out of `call` and answered by the
// command (now or from its task). False leaves `call` untouched and unanswered.
bool invoke_handler(host::Shell& shell, host::Call& call);

// The one entry of every page call, the window's and pelko-ipc's: the permission check against
// the compiled-in tables ("Command {} not allowed by ACL"), then the dispatcher; an unknown
// program command is answered "Command {} not found". Returns false, leaving the call untouched
// and unanswered, for a "plugin:" command that passed the check, which the shell serves itself.
bool deliver_call(host::Shell& shell, host::Call& call);

// Reply helpers.
inline Reply reply_null() {
  return std::string("null");
}
inline Reply reply(const OJson& value) {
  return dump(value);
}
inline Reply reply(const Json& value) {
  return dump(value);
}
// A result as the reply: its value (null for a void result; a record through its JSON form), or
// its error.
template <typename T>
Reply from(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OJson>) {
    return reply(*result);
  } else {
    return reply(OJson(*result));
  }
}
// The same for a value that `write` turns into its JSON.
template <typename T, typename Write>
Reply from(std::expected<T, std::string> result, Write write) {
  if (!result) return std::unexpected(std::move(result.error()));
  return reply(write(*result));
}

}  // namespace pelko::app
