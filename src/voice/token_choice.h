#pragma once
// The choice of the next token: a copy of the output projection in bytes, each row with its own
// scale, and a bound on its error screen out the tokens that cannot win.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pelko::voice {

// Row r of the output projection is about scales[r] times its bytes, each within half a scale.
struct ScreenProjection {
  std::vector<std::int8_t> weights;
  std::vector<float> scales;
};

// None without AVX2, or when a weight is not finite.
std::shared_ptr<const ScreenProjection> make_screen_projection(std::span<const float> w,
                                                               std::size_t rows, std::size_t d);

}  // namespace pelko::voice
