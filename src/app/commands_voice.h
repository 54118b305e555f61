#pragma once
// The voice commands: recording a voice message and turning it into text.
#include "app/dispatcher.h"

namespace pelko::app::commands {

inline constexpr const char* kAlreadyRecording = "A voice message is already being recorded.";
inline constexpr const char* kMicrophoneFailed = "The microphone could not be opened: {}";

Reply voice_status(Invocation& inv);
Reply voice_start(Invocation& inv);
Reply voice_stop(Invocation& inv);
Reply voice_cancel(Invocation& inv);

}  // namespace pelko::app::commands
