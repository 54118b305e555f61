/*
 * Records a voice message and turns it into text. `voice_start` puts a running recorder into the
 * shared slot, and `voice_stop` ends it, transcribes the file and deletes it; `voice_cancel` ends
 * it without transcribing. A recording whose transcription failed is kept until a new start, a
 * cancel or another kept one replaces it. The slot, the kept recording and the model fetch each
 * have their own lock in `VoiceState`.
 */
#include "app/commands_voice.h"

#include <fmt/format.h>

#include "platform/tasks.h"
#include "platform/uuid.h"
#include "voice/model_files.h"
#include "voice/recording.h"
#include "voice/transcribe.h"

namespace pelko::app::commands {

namespace fs = std::filesystem;

namespace {

// Forgets the kept recording (deleting its file) and, when given, keeps this one instead.
void keep_recording(voice::VoiceState& v, std::optional<fs::path> wav) {
  auto kept = v.kept_recording->lock();
  if (!kept) return;
  // The old file is deleted only if it is not the one being kept, so keeping the same path twice
  // does not remove it.
  if (**kept && (!wav || **kept != *wav)) voice::remove_file_at(***kept);
  **kept = std::move(wav);
}

// An external transcriber takes precedence, and then no model is fetched or loaded. Otherwise the
// model files must be in place before the job starts.
std::expected<std::string, std::string> transcribe(voice::VoiceState& v, const fs::path& wav) {
  if (auto program = voice::external_transcriber())
    return voice::run_external_transcriber(*program, wav);
  {
    // Held for the fetch alone and released before the transcription. It is the lock that
    // `voice_status` probes, so a fetch from here shows there as `fetching`.
    std::lock_guard hold(*v.fetch_lock);
    if (auto fetched = voice::fetch_whisper_model(v.model_dir); !fetched)
      return std::unexpected(fetched.error());
  }
  // The job gets copies of the cache pointer and both paths, so it does not refer to `v`.
  auto done = tasks::spawn_blocking([cache = v.model_cache, dir = v.model_dir, wav] {
                return voice::transcribe_recording(*cache, dir, wav);
              }).get();
  if (!done) return std::unexpected(done.error());
  return *done;
}

}  // namespace

Reply voice_status(Invocation& inv) {
  voice::VoiceState& v = *inv.voice;
  bool recording = false;
  // If the lock fails, the status says that nothing is being recorded instead of failing the call.
  if (auto slot = v.current_recording->lock()) recording = (*slot)->has_value();
  // Asks only whether a recorder command can be built, so any file name does; nothing is started.
  const bool can_record = voice::recorder_command("x.wav").has_value();
  const bool model_ready =
      voice::external_transcriber().has_value() || voice::whisper_model_files_present(v.model_dir);
  bool fetching = true;
  // A lock that cannot be taken means a fetch is holding it. When it is free it is released at
  // once, so the probe does not hold up a fetch.
  if (v.fetch_lock->try_lock()) {
    v.fetch_lock->unlock();
    fetching = false;
  }
  OJson status = {{"can_record", can_record},
                  {"fetching", fetching},
                  {"model_ready", model_ready},
                  {"recording", recording}};
  return reply(status);
}

Reply voice_start(Invocation& inv) {
  voice::VoiceState& v = *inv.voice;
  {
    // Held from this check until the recording is stored, so two starts at once cannot both find
    // the slot empty.
    auto slot = v.current_recording->lock();
    if (!slot) return std::unexpected(slot.error());
    if ((*slot)->has_value()) return std::unexpected(std::string(kAlreadyRecording));
    keep_recording(v, std::nullopt);
    std::error_code ec;
    fs::create_directories(v.recordings_dir, ec);
    if (ec) return std::unexpected(ec.message());
    const fs::path wav = v.recordings_dir / fmt::format("voice-{}.wav", new_uuid_v4());
    auto command = voice::recorder_command(wav);
    if (!command) return std::unexpected(std::string(voice::kNoRecorder));
    auto child = voice::start_recorder(*command);
    if (!child) return std::unexpected(fmt::format(kMicrophoneFailed, child.error()));
    **slot = voice::Recording{std::move(*child), wav};
  }
  // Starts fetching the model while the person is still speaking, and only after the slot is
  // released.
  if (!voice::external_transcriber() && !voice::whisper_model_files_present(v.model_dir))
    voice::prefetch_whisper_model_task(v.model_dir, v.fetch_lock);
  return reply_null();
}

Reply voice_stop(Invocation& inv) {
  voice::VoiceState& v = *inv.voice;
  auto wav = voice::stop_recording(*v.current_recording);
  if (!wav) return std::unexpected(wav.error());
  auto text = transcribe(v, *wav);
  if (!text) {
    // What the person said stays, to be transcribed again.
    keep_recording(v, *wav);
    return std::unexpected(text.error());
  }
  voice::remove_file_at(*wav);
  return reply(Json(*text));
}

Reply voice_cancel(Invocation& inv) {
  voice::VoiceState& v = *inv.voice;
  // Having nothing to stop is not an error here, so cancelling twice is harmless.
  if (auto wav = voice::stop_recording(*v.current_recording)) voice::remove_file_at(*wav);
  // Cancelling also gives up a recording kept from a failed transcription.
  keep_recording(v, std::nullopt);
  return reply_null();
}

}  // namespace pelko::app::commands
