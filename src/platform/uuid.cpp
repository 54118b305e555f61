/*
 * Builds a UUID from 16 random bytes of the kernel, or of std::random_device when those fall
 * short.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace pelko {

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    // A short read goes on where it stopped; an error ends the loop, and the fallback refills all
    // 16 bytes.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < b.size()) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  }
  // Sets the version and variant bits: AB becomes 4B here, and FF becomes BF in byte 8.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:"
      "02x}"
      "{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

}  // namespace pelko
