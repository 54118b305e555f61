#pragma once
// The sentences of the voice commands (their bodies in commands.h).
#include "app/commands.h"

namespace pelko::app::commands {

inline constexpr const char* kAlreadyRecording = "A voice message is already being recorded.";
inline constexpr const char* kMicrophoneFailed = "The microphone could not be opened: {}";

}  // namespace pelko::app::commands
