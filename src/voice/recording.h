#pragma once
// Recording the microphone with an external recorder program that writes a WAV file and is ended
// with an interrupt, so that it finishes the file.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/lock.h"
#include "platform/process.h"

namespace pelko::voice {

// clang-format off
inline constexpr const char* kNoRecorder = "No way to record the microphone here: PipeWire (pw-record) or ALSA (arecord) is needed.";
inline constexpr const char* kNotRecording = "Nothing is being recorded.";
// clang-format on

struct RecorderCommand {
  std::string program;
  std::vector<std::string> args;  // the WAV path last
};

struct Recording {
  process::Child child;
  std::filesystem::path wav;
};

using RecordingSlot = PoisonMutex<std::optional<Recording>>;

// PELKO_DESKTOP_RECORDER, else pw-record, else arecord; starts nothing.
std::optional<RecorderCommand> recorder_command(const std::filesystem::path& wav);

// How long a started recorder must keep running to count as recording.
inline constexpr std::chrono::milliseconds kRecorderGrace{250};

// Starts the recorder with every standard stream on the null device, in our process group. A
// recorder that ends within kRecorderGrace never recorded: its end is the error, as a sentence.
std::expected<process::Child, std::string> start_recorder(const RecorderCommand& command);

// Takes the recording out of the slot, interrupts the recorder (kill(2), SIGINT), waits up to
// about three seconds for it to end, then kills it. Answers the WAV path.
std::expected<std::filesystem::path, std::string> stop_recording(RecordingSlot& slot);

// Deletes the file; failures are ignored.
void remove_file_at(const std::filesystem::path& path);

}  // namespace pelko::voice
