#pragma once
// What the build generates into the library (see cmake/pelko_assets.cmake).
#include <cstdint>
#include <span>
#include <string_view>

#include "config/assets.h"

namespace pelko::config::generated {

extern const std::string_view kAppConfigJson;
extern const std::string_view kManifestsJson;
extern const std::string_view kCapabilityJson;
extern const std::span<const std::uint8_t> kWindowIconRgba;
// A release build's update key, given to CMake as PELKO_UPDATER_PUBKEY; empty keeps the file's.
extern const std::string_view kUpdaterPubkeyOverride;

const AssetTable& web_ui_assets();

}  // namespace pelko::config::generated
