#pragma once
// The voice input's one long-lived state: where recordings and the speech model live, the loaded
// model, the lock that keeps model downloads one at a time and the recording in progress.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/lock.h"
#include "voice/recording.h"
#include "voice/transcribe.h"

namespace pelko::voice {

struct VoiceState {
  std::filesystem::path recordings_dir;
  std::filesystem::path model_dir;
  // The model, loaded on the first local transcription and kept.
  std::shared_ptr<ModelCache> model_cache = std::make_shared<ModelCache>();
  // Held while the model files are fetched; guards nothing else.
  std::shared_ptr<std::mutex> fetch_lock = std::make_shared<std::mutex>();
  std::shared_ptr<RecordingSlot> current_recording = std::make_shared<RecordingSlot>();
  // The recording whose transcription failed, kept until the next start or a success.
  std::shared_ptr<PoisonMutex<std::optional<std::filesystem::path>>> kept_recording =
      std::make_shared<PoisonMutex<std::optional<std::filesystem::path>>>();
};

// Touches no file and cannot fail.
VoiceState voice_state_new(const std::filesystem::path& app_data_dir);

}  // namespace pelko::voice
