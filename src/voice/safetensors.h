#pragma once
// A reader of the safetensors format: an 8-byte little-endian header length, a JSON header naming
// every tensor's dtype, shape and byte range, then the data. The file is memory-mapped and fully
// checked when opened, so a bad file is an error sentence and never a read outside the mapping.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::voice {

enum class Dtype { F32, F16, BF16 };

struct TensorInfo {
  Dtype dtype = Dtype::F32;
  std::vector<std::size_t> shape;
  std::size_t begin = 0;  // byte offsets into the data that follows the header
  std::size_t end = 0;
};

class SafeTensors {
 public:
  // Maps and checks the file: the header length fits the file, the header is a JSON object of
  // tensors whose dtype is F32, F16 or BF16 and whose byte range lies inside the data and holds
  // exactly its shape's elements.
  static std::expected<SafeTensors, std::string> open(const std::filesystem::path& path);
  // The same over bytes held in memory (the caller keeps them alive).
  static std::expected<SafeTensors, std::string> parse(std::span<const std::byte> file);

  SafeTensors(SafeTensors&&) noexcept = default;
  SafeTensors& operator=(SafeTensors&&) noexcept = default;

  const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }
  bool contains(std::string_view name) const { return tensors_.contains(std::string(name)); }

  // The tensor as 32-bit floats, checked against the expected shape. F32 data that is suitably
  // aligned is the mapping itself; anything else is converted into `storage`.
  std::expected<std::span<const float>, std::string> floats(std::string_view name,
                                                            const std::vector<std::size_t>& shape,
                                                            std::vector<float>& storage) const;

 private:
  struct Mapping;
  SafeTensors() = default;
  std::shared_ptr<Mapping> mapping_;
  std::span<const std::byte> data_;
  std::map<std::string, TensorInfo> tensors_;
};

// "[2, 3]"
std::string shape_text(const std::vector<std::size_t>& shape);

}  // namespace pelko::voice
