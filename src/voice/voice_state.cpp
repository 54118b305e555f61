#include "voice/voice_state.h"

namespace pelko::voice {

VoiceState voice_state_new(const std::filesystem::path& app_data_dir) {
  return {app_data_dir / "voice", app_data_dir / "whisper-base"};
}

}  // namespace pelko::voice
