// A small mutation fuzzer for targets with the libFuzzer entry point, for toolchains without
// libFuzzer. Not coverage guided: it replays every seed, then mutates seeds and earlier inputs
// (bit flips, byte inserts and deletions, splices, runs of brackets) from a fixed random seed until
// its time is up. Built with the sanitizers, a fault aborts the run; the input that caused it is
// written beside the run first.
//
//   <target> [corpus folder or file]...
//   PELKO_FUZZ_SECONDS  how long to mutate (default 20)
//   PELKO_FUZZ_SEED     the random seed (default 1)
//   PELKO_FUZZ_CRASH    where to write the failing input (default crash-input in the working
//   folder)
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

constexpr std::size_t kMaxInput = 1 << 20;
constexpr std::size_t kPoolSize = 256;

// The input being tried, for the death callback.
const Input* g_current = nullptr;
std::string g_crash_path = "crash-input";

void write_current() {
  if (!g_current) return;
  if (std::FILE* f = std::fopen(g_crash_path.c_str(), "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: the failing input (%zu bytes) is in %s\n", g_current->size(),
                 g_crash_path.c_str());
  }
}

void run(const Input& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

Input read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void load(const std::filesystem::path& path, std::vector<Input>& seeds) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the same order on every machine
    for (const auto& f : files) seeds.push_back(read_file(f));
  } else if (std::filesystem::is_regular_file(path, ec)) {
    seeds.push_back(read_file(path));
  } else {
    std::fprintf(stderr, "fuzz: no corpus at %s\n", path.c_str());
  }
}

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  return (*end == '\0' && v >= 0) ? v : fallback;
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  Input mutate(const Input& base, const std::vector<Input>& others) {
    Input out = base;
    std::size_t steps = 1 + below(6);
    for (std::size_t i = 0; i < steps; ++i) step(out, others);
    if (out.size() > kMaxInput) out.resize(kMaxInput);
    return out;
  }

  std::size_t below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

 private:
  void step(Input& s, const std::vector<Input>& others) {
    static constexpr std::string_view kTokens[] = {"{",
                                                   "}",
                                                   "[",
                                                   "]",
                                                   "\"",
                                                   ":",
                                                   ",",
                                                   "\\",
                                                   "\\u0000",
                                                   "\\ud800",
                                                   "null",
                                                   "true",
                                                   "false",
                                                   "0",
                                                   "-1",
                                                   "1e400",
                                                   "18446744073709551616",
                                                   "-9223372036854775809",
                                                   "0.5",
                                                   "\"type\"",
                                                   "\"item\"",
                                                   "\"content\"",
                                                   "\"input\"",
                                                   "\"arguments\"",
                                                   "\xff",
                                                   "\xc3\xa9",
                                                   "\n",
                                                   "\r"};
    switch (below(9)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // a random byte
        s.insert(s.begin() + below(s.size() + 1), static_cast<std::uint8_t>(below(256)));
        break;
      case 2: {  // a JSON token
        auto t = kTokens[below(std::size(kTokens))];
        s.insert(s.begin() + below(s.size() + 1), t.begin(), t.end());
        break;
      }
      case 3:  // delete a byte
        if (!s.empty()) s.erase(s.begin() + below(s.size()));
        break;
      case 4: {  // delete a span
        if (s.empty()) break;
        std::size_t at = below(s.size());
        std::size_t n = 1 + below(std::min<std::size_t>(s.size() - at, 64));
        s.erase(s.begin() + at, s.begin() + at + n);
        break;
      }
      case 5: {  // copy a span elsewhere
        if (s.empty()) break;
        std::size_t at = below(s.size());
        std::size_t n = 1 + below(std::min<std::size_t>(s.size() - at, 256));
        Input span(s.begin() + at, s.begin() + at + n);
        s.insert(s.begin() + below(s.size() + 1), span.begin(), span.end());
        break;
      }
      case 6: {  // splice: a head of this one and a tail of another
        if (others.empty()) break;
        const Input& o = others[below(others.size())];
        std::size_t cut = below(s.size() + 1);
        std::size_t from = below(o.size() + 1);
        s.resize(cut);
        s.insert(s.end(), o.begin() + from, o.end());
        break;
      }
      case 7: {  // a run of openers, closed or not, at one place
        static constexpr std::string_view kOpeners[] = {"[", "{\"a\":", "{\"input\":"};
        auto opener = kOpeners[below(std::size(kOpeners))];
        std::size_t depth = std::size_t{1} << below(18);
        std::string run;
        for (std::size_t i = 0; i < depth && run.size() < kMaxInput / 2; ++i) run += opener;
        if (below(2)) {
          std::string close = opener == "[" ? "]" : "}";
          std::size_t n = run.size() / opener.size();
          for (std::size_t i = 0; i < n; ++i) run += close;
        }
        s.insert(s.begin() + below(s.size() + 1), run.begin(), run.end());
        break;
      }
      case 8: {  // truncate
        s.resize(below(s.size() + 1));
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* crash = std::getenv("PELKO_FUZZ_CRASH"); crash && *crash) g_crash_path = crash;
  __sanitizer_set_death_callback(write_current);

  std::vector<Input> seeds;
  for (int i = 1; i < argc; ++i) load(argv[i], seeds);
  if (seeds.empty()) seeds.emplace_back();

  for (const auto& s : seeds) run(s);
  std::fprintf(stderr, "fuzz: %zu seeds replayed\n", seeds.size());

  const auto seconds = std::chrono::seconds(env_number("PELKO_FUZZ_SECONDS", 20));
  const auto deadline = std::chrono::steady_clock::now() + seconds;
  Mutator mutator(static_cast<std::uint64_t>(env_number("PELKO_FUZZ_SEED", 1)));
  std::vector<Input> pool;  // recent mutants, mutated further
  std::size_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    bool from_pool = !pool.empty() && mutator.below(2);
    const Input& base =
        from_pool ? pool[mutator.below(pool.size())] : seeds[mutator.below(seeds.size())];
    Input input = mutator.mutate(base, seeds);
    run(input);
    ++runs;
    if (pool.size() < kPoolSize) {
      pool.push_back(std::move(input));
    } else {
      pool[mutator.below(pool.size())] = std::move(input);
    }
  }
  std::fprintf(stderr, "fuzz: %zu mutated inputs in %lld s, no fault\n", runs,
               static_cast<long long>(seconds.count()));
  return 0;
}
