/*
 * Opens a safetensors file and hands out its tensors as floats. open maps the file and passes the
 * bytes to parse, which checks the header and records each tensor's type, shape and byte range;
 * the mapping is then attached to the result, because the recorded data is a view into it. floats
 * relies on those checks: it compares only name and shape before it reads, and either points
 * straight into the data or converts into the caller's storage.
 */
#include "voice/safetensors.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/fd.h"

namespace pelko::voice {

// Owns the mapped bytes. The address starts as MAP_FAILED so that an object whose mmap failed, or
// was never reached, unmaps nothing.
struct SafeTensors::Mapping {
  void* address = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, size);
  }
};

namespace {

constexpr std::size_t kMaxHeader = 100u << 20;

std::size_t element_size(Dtype d) {
  return d == Dtype::F32 ? 4 : 2;
}

// Widens an IEEE half by moving the exponent's bias from 15 to 127 and the 10 mantissa bits to the
// top of the 23. 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FF;
  std::uint32_t bits;
  // An exponent of all ones is infinity or NaN and needs all ones in the wider field too;
  // rebiasing would make it an ordinary number.
  if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (mant << 13);
  } else if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // A subnormal half: normalise it.
      int e = -1;
      // Shifts until the implicit leading bit appears at 0x400, with e ending one below the number
      // of shifts. For mant 1 that takes ten shifts, e is 9, and the exponent 127 - 15 - 9 = 103
      // stands for 2^-24, the smallest half.
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400) == 0);
      bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
    }
  } else {
    bits = sign | (exp + 127 - 15) << 23 | mant << 13;
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A BF16 value is the upper half of a 32-bit float, so a shift is the whole conversion: 0x3F80
// becomes 0x3F800000, which is 1.0.
float bf16_to_float(std::uint16_t h) {
  const std::uint32_t bits = static_cast<std::uint32_t>(h) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::string bad(std::string_view what) {
  return fmt::format("The voice model's weights file is damaged: {}.", what);
}

}  // namespace

std::string shape_text(const std::vector<std::size_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

std::expected<SafeTensors, std::string> SafeTensors::open(const std::filesystem::path& path) {
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(fd::errno_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(fd::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(bad("it is not a regular file"));
  auto mapping = std::make_shared<Mapping>();
  mapping->size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gets its own sentence first.
  if (mapping->size == 0) return std::unexpected(bad("the file is empty"));
  // The mapping stays valid after the descriptor is closed, so the file need not be kept open.
  mapping->address = ::mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapping->address == MAP_FAILED) return std::unexpected(fd::errno_text(errno));
  auto parsed = parse({static_cast<const std::byte*>(mapping->address), mapping->size});
  if (!parsed) return parsed;
  // data_ points into the mapping, so the result has to share its ownership. When parse fails, the
  // local pointer is the last owner and unmaps on return.
  parsed->mapping_ = std::move(mapping);
  return parsed;
}

std::expected<SafeTensors, std::string> SafeTensors::parse(std::span<const std::byte> file) {
  if (file.size() < 8) return std::unexpected(bad("it is shorter than its header length"));
  std::uint64_t header_len = 0;
  // Builds the little-endian length from the highest byte down, whatever the host's byte order: 10
  // 01 00 ... in hex gives 0x110.
  for (int i = 7; i >= 0; --i) header_len = header_len << 8 | static_cast<std::uint8_t>(file[i]);
  // Subtracting 8 from the size, known to be at least 8, cannot wrap, whereas adding 8 to an
  // untested header length could.
  if (header_len > file.size() - 8 || header_len > kMaxHeader)
    return std::unexpected(bad("its header length does not fit the file"));
  std::string_view text(reinterpret_cast<const char*>(file.data() + 8), header_len);
  // With exceptions turned off, malformed JSON comes back as a discarded value.
  auto header = nlohmann::json::parse(text, nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return std::unexpected(bad("its header is not a JSON object"));

  SafeTensors st;
  st.data_ = file.subspan(8 + header_len);
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") continue;
    if (!entry.is_object())
      return std::unexpected(bad(fmt::format("tensor {} has no entry", name)));
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
      return std::unexpected(bad(fmt::format("tensor {} lacks its dtype, shape or offsets", name)));
    TensorInfo info;
    const std::string d = dtype->get<std::string>();
    if (d == "F32") {
      info.dtype = Dtype::F32;
    } else if (d == "F16") {
      info.dtype = Dtype::F16;
    } else if (d == "BF16") {
      info.dtype = Dtype::BF16;
    } else {
      return std::unexpected(bad(fmt::format("tensor {} has the unsupported dtype {}", name, d)));
    }
    // Starting at one gives an empty shape, a scalar, one element; a zero dimension makes the
    // count zero.
    std::size_t elements = 1;
    for (const auto& dim : *shape) {
      if (!dim.is_number_unsigned())
        return std::unexpected(bad(fmt::format("tensor {} has a bad shape", name)));
      const auto n = dim.get<std::uint64_t>();
      // Dividing first finds an overflow before the multiplication can wrap; the test for zero
      // guards the division.
      if (n != 0 && elements > std::numeric_limits<std::size_t>::max() / n)
        return std::unexpected(bad(fmt::format("tensor {} has a bad shape", name)));
      elements *= n;
      info.shape.push_back(n);
    }
    const auto& b = (*offsets)[0];
    const auto& e = (*offsets)[1];
    if (!b.is_number_unsigned() || !e.is_number_unsigned())
      return std::unexpected(bad(fmt::format("tensor {} has bad offsets", name)));
    info.begin = b.get<std::uint64_t>();
    info.end = e.get<std::uint64_t>();
    // The order of begin and end is settled here so that the subtraction below cannot wrap.
    if (info.begin > info.end || info.end > st.data_.size())
      return std::unexpected(bad(fmt::format("tensor {} lies outside the data", name)));
    const std::size_t width = element_size(info.dtype);
    // The range must match exactly: F16 with shape [2, 3] needs 6 * 2 = 12 bytes.
    if (elements > std::numeric_limits<std::size_t>::max() / width ||
        info.end - info.begin != elements * width)
      return std::unexpected(
          bad(fmt::format("tensor {} does not hold its shape's {} elements", name, elements)));
    st.tensors_.emplace(name, std::move(info));
  }
  return st;
}

std::expected<std::span<const float>, std::string> SafeTensors::floats(
    std::string_view name, const std::vector<std::size_t>& shape,
    std::vector<float>& storage) const {
  auto it = tensors_.find(std::string(name));
  if (it == tensors_.end())
    return std::unexpected(fmt::format("The voice model has no tensor {}.", name));
  const TensorInfo& info = it->second;
  if (info.shape != shape)
    return std::unexpected(fmt::format("The voice model's tensor {} has the shape {}, not {}.",
                                       name, shape_text(info.shape), shape_text(shape)));
  const std::byte* at = data_.data() + info.begin;
  const std::size_t width = element_size(info.dtype);
  const std::size_t n = (info.end - info.begin) / width;
  // Alignment depends on the header's length, so F32 data may start anywhere. The view returned
  // here leaves storage untouched and lasts as long as the mapped or caller-held bytes; the other
  // path returns a view of storage, good until that vector changes.
  if (info.dtype == Dtype::F32 && reinterpret_cast<std::uintptr_t>(at) % alignof(float) == 0)
    return std::span<const float>(reinterpret_cast<const float*>(at), n);
  storage.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::byte* p = at + i * width;
    if (info.dtype == Dtype::F32) {
      std::memcpy(&storage[i], p, sizeof(float));
      continue;
    }
    const std::uint16_t h = static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                                       static_cast<std::uint8_t>(p[1]) << 8);
    storage[i] = info.dtype == Dtype::F16 ? half_to_float(h) : bf16_to_float(h);
  }
  return std::span<const float>(storage);
}

}  // namespace pelko::voice
