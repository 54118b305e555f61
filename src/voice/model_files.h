#pragma once
// The speech model's three files in the model folder: the presence check and the download.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace pelko::voice {

inline constexpr const char* kModelFiles[] = {"config.json", "tokenizer.json", "model.safetensors"};
// clang-format off
inline constexpr const char* kDefaultWhisperBase = "https://huggingface.co/openai/whisper-base/resolve/main";
// clang-format on

// True when each file is a regular file (links followed); sizes are not looked at.
bool whisper_model_files_present(const std::filesystem::path& model_dir);

// PELKO_DESKTOP_WHISPER_URL when set (even empty), else the public hub's address.
std::string whisper_base_url();

// The largest body accepted for a file.
std::uintmax_t model_file_cap(std::string_view file);

// Downloads every file that is missing or empty: the body streams to "<file>.part" (at most the
// file's cap), is flushed to disk and then renamed into place. An http address is accepted only
// for this machine (loopback). Call it only while holding the fetch lock.
std::expected<void, std::string> fetch_whisper_model(const std::filesystem::path& model_dir);

// Fetches in the background under the fetch lock; the outcome is dropped.
void prefetch_whisper_model_task(std::filesystem::path model_dir,
                                 std::shared_ptr<std::mutex> fetch_lock);

}  // namespace pelko::voice
