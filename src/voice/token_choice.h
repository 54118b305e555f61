#pragma once
// The choice of the next token: a half-precision copy of the output projection and a bound on its
// error screen out the tokens that cannot win.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pelko::voice {

// The output projection in half precision with each row's Euclidean norm.
struct HalfProjection {
  std::vector<std::uint16_t> weights;
  std::vector<float> norms;
};

// None without F16C, or when a weight is outside half precision's range.
std::shared_ptr<const HalfProjection> make_half_projection(std::span<const float> w,
                                                           std::size_t rows, std::size_t d);

}  // namespace pelko::voice
