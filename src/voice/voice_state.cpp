/*
 * Joins two fixed folder names to the data directory; the other members keep their defaults.
 */
#include "voice/voice_state.h"

namespace pelko::voice {

VoiceState voice_state_new(const std::filesystem::path& app_data_dir) {
  VoiceState state;
  state.recordings_dir = app_data_dir / "voice";
  state.model_dir = app_data_dir / "whisper-base";
  return state;
}

}  // namespace pelko::voice
