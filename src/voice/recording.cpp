/*
 * Chooses an external microphone recorder, starts it as a child process and ends it again, leaving
 * a WAV file behind. The program and arguments picked by recorder_command are what start_recorder
 * spawns, and a child that outlives the grace period is handed back as a live recording.
 * stop_recording takes the child and its path from a shared slot, emptying the slot before it
 * signals the process, so one recording is stopped once.
 */
#include "voice/recording.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "agent/agent_cli.h"
#include "platform/text.h"

namespace pelko::voice {

namespace fs = std::filesystem;

namespace {

std::string ended_at_once(const RecorderCommand& command, const process::ExitStatus& status) {
  const std::string name = fs::path(command.program).filename().string();
  if (status.exited) return fmt::format("{} ended at once with status {}.", name, status.code);
  return fmt::format("{} ended at once (signal {}).", name, status.signal);
}

}  // namespace

std::optional<RecorderCommand> recorder_command(const fs::path& wav) {
  const std::string path = text::utf8_lossy(wav.native());
  const char* own = std::getenv("PELKO_DESKTOP_RECORDER");
  // The override counts only when it is non-empty, valid UTF-8; otherwise the search goes on. It
  // gets the WAV path as its sole argument, so rate and format are its own choice.
  if (own && *own && text::is_valid_utf8(own)) return RecorderCommand{own, {path}};
  if (auto pw = agent::find_agent_cli("pw-record"))
    return RecorderCommand{pw->string(),
                           {"--rate", "16000", "--channels", "1", "--format", "s16", path}};
  if (auto ar = agent::find_agent_cli("arecord"))
    return RecorderCommand{ar->string(),
                           {"-q", "-f", "S16_LE", "-r", "16000", "-c", "1", "-t", "wav", path}};
  return std::nullopt;
}

std::expected<process::Child, std::string> start_recorder(const RecorderCommand& command) {
  process::Command c;
  c.argv.push_back(command.program);
  c.argv.insert(c.argv.end(), command.args.begin(), command.args.end());
  c.in = process::Stdio::Null;
  c.out = process::Stdio::Null;
  c.err = process::Stdio::Null;
  c.new_process_group = false;
  auto child = process::spawn(c);
  if (!child) return child;
  // A recorder that cannot reach the microphone (no sound server, no device, busy) ends at once;
  // only one still running after a moment is recording.
  const auto until = std::chrono::steady_clock::now() + kRecorderGrace;
  // Polling every 10 ms reports an early end promptly instead of after the whole grace period.
  while (std::chrono::steady_clock::now() < until) {
    if (auto ended = child->try_wait()) return std::unexpected(ended_at_once(command, *ended));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child;
}

std::expected<fs::path, std::string> stop_recording(RecordingSlot& slot) {
  std::optional<Recording> taken;
  {
    auto held = slot.lock();
    if (!held) return std::unexpected(held.error());
    if (!**held) return std::unexpected(std::string(kNotRecording));
    // Moving from an optional leaves it engaged, so the reset is what makes a second stop find
    // nothing. The lock ends with this block and is not held during the wait below.
    taken = std::move(**held);
    (*held)->reset();
  }
  process::Child& child = taken->child;
  // The recorder alone, not a group: it shares ours.
  ::kill(child.pid(), SIGINT);
  for (int check = 0; check < 30; ++check) {
    if (child.try_wait()) return taken->wav;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // SIGKILL cannot be caught, so the wait that reaps the child will end. The path is answered here
  // too, though the recorder had no chance to finish the file.
  child.signal(SIGKILL);
  (void)child.wait();
  return taken->wav;
}

void remove_file_at(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace pelko::voice
