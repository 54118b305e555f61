#pragma once
// The voice input's state: where recordings and the speech model live. Recording and transcription
// are not built yet.
#include <filesystem>

namespace pelko::voice {

struct VoiceState {
  std::filesystem::path recordings_dir;
  std::filesystem::path model_dir;
};

// Touches no file and cannot fail.
VoiceState voice_state_new(const std::filesystem::path& app_data_dir);

}  // namespace pelko::voice
