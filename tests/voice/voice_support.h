/*
 * Builds binary test files as strings and reads fixtures back whole. Header fields and 16-bit
 * samples go through put_le, which writes the low byte first on any machine, while f32_data and
 * read_f32 copy floats as they lie in memory and so fit little-endian files on a little-endian
 * machine.
 */
#pragma once
// What the voice tests share: the fixture folder, reading the committed reference values and
// writing small WAV files.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/json.h"

namespace pelko::voice::testing {

inline const std::filesystem::path kFixtures = std::filesystem::path(PELKO_FIXTURES) / "voice";

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline std::vector<float> read_f32(const std::filesystem::path& p) {
  std::string bytes = read_bytes(p);
  // Rounds down, so up to three bytes left over at the end are ignored.
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

inline Json reference() {
  return Json::parse(read_bytes(kFixtures / "reference.json"));
}

// Writes the lowest `bytes` bytes of v, low byte first: 300 in 2 bytes is 2C 01. Higher bytes are
// dropped.
inline void put_le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A WAV file: `format` 1 (integer) or 3 (float), the data bytes as given.
inline std::string wav_bytes(int format, int channels, int rate, int bits, const std::string& data,
                             std::uint32_t data_size_field = 0xFFFFFFFFu) {
  std::string s = "RIFF";
  // Counts what follows this field: 4 for WAVE, 24 for the format chunk and 8 for the data chunk's
  // head.
  put_le(s, 36 + data.size(), 4);
  s += "WAVEfmt ";
  put_le(s, 16, 4);
  put_le(s, static_cast<std::uint64_t>(format), 2);
  put_le(s, static_cast<std::uint64_t>(channels), 2);
  put_le(s, static_cast<std::uint64_t>(rate), 4);
  put_le(s, static_cast<std::uint64_t>(rate * channels * bits / 8), 4);
  put_le(s, static_cast<std::uint64_t>(channels * bits / 8), 2);
  put_le(s, static_cast<std::uint64_t>(bits), 2);
  s += "data";
  // The default stands for the true size; another value lets a test claim a size the data does not
  // have.
  put_le(s, data_size_field == 0xFFFFFFFFu ? data.size() : data_size_field, 4);
  return s + data;
}

inline std::string s16_data(const std::vector<std::int16_t>& v) {
  std::string s;
  for (auto x : v) put_le(s, static_cast<std::uint16_t>(x), 2);
  return s;
}

inline std::string f32_data(const std::vector<float>& v) {
  std::string s(v.size() * 4, '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

}  // namespace pelko::voice::testing
