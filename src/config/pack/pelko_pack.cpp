// Build-time packer: turns files into C++ sources that the program compiles in.
//
//   pelko-pack assets --dist DIR --work DIR --brotli PROGRAM --out FILE --symbol NAME
//     Walks DIR, puts CSP nonce placeholders into the script and style elements of every HTML
//     file, compresses each file with the brotli program and writes an asset table (sorted by key)
//     with the page's script hash, reachable as `const AssetTable&
//     pelko::config::generated::NAME()`.
//
//   pelko-pack embed --out FILE [--json NAME=PATH] [--bytes NAME=PATH] [--literal NAME=VALUE]
//     Writes `pelko::config::generated::NAME` constants: JSON texts (checked to parse), raw bytes,
//     and plain literals.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptPlaceholder = "__PELKO_SCRIPT_NONCE__";
constexpr std::string_view kStylePlaceholder = "__PELKO_STYLE_NONCE__";

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "pelko-pack: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) fail("cannot write " + path.string());
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool tag_at(std::string_view html, std::size_t pos, std::string_view name) {
  if (pos + 1 + name.size() > html.size()) return false;
  if (lower(html.substr(pos + 1, name.size())) != name) return false;
  if (pos + 1 + name.size() == html.size()) return false;
  char next = html[pos + 1 + name.size()];
  return next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next));
}

struct HtmlResult {
  std::string text;
  std::optional<std::string> first_inline_script;
};

// Adds a nonce attribute with a placeholder to every <script> and <style> start tag, skipping
// comments and the raw text inside those elements.
HtmlResult add_nonce_placeholders(std::string_view html) {
  HtmlResult result;
  const std::string html_lower = lower(html);
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) {
      result.text.append(html.substr(pos));
      break;
    }
    result.text.append(html.substr(pos, lt - pos));
    if (html.substr(lt, 4) == "<!--") {
      std::size_t end = html.find("-->", lt + 4);
      end = end == std::string_view::npos ? html.size() : end + 3;
      result.text.append(html.substr(lt, end - lt));
      pos = end;
      continue;
    }
    std::string_view element;
    std::string_view placeholder;
    if (tag_at(html, lt, "script")) {
      element = "script";
      placeholder = kScriptPlaceholder;
    } else if (tag_at(html, lt, "style")) {
      element = "style";
      placeholder = kStylePlaceholder;
    }
    if (element.empty()) {
      result.text.push_back('<');
      pos = lt + 1;
      continue;
    }
    std::size_t gt = html.find('>', lt);
    if (gt == std::string_view::npos) gt = html.size() - 1;
    std::string_view tag = html.substr(lt, gt - lt + 1);
    result.text.append(html.substr(lt, 1 + element.size()));
    result.text.append(" nonce=\"").append(placeholder).append("\"");
    result.text.append(tag.substr(1 + element.size()));
    std::string closing = "</" + std::string(element);
    std::size_t body_end = html_lower.find(closing, gt + 1);
    if (body_end == std::string_view::npos) body_end = html.size();
    std::string_view body = html.substr(gt + 1, body_end - gt - 1);
    std::string tag_lower = lower(tag);
    bool has_src = tag_lower.find(" src=") != std::string::npos ||
                   tag_lower.find("\tsrc=") != std::string::npos ||
                   tag_lower.find("\nsrc=") != std::string::npos;
    if (element == "script" && !has_src && !result.first_inline_script) {
      result.first_inline_script = std::string(body);
    }
    result.text.append(body);
    pos = body_end;
  }
  return result;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    fail("cannot start " + argv[0]);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(argv[0] + " failed on " + argv.back());
  }
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void byte_array(std::ostream& out, const std::string& name, std::string_view data) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ',';
  }
  if (data.empty()) out << "0";
  out << "\n};\n";
}

std::map<std::string, std::vector<std::string>> parse_options(int argc, char** argv, int start) {
  std::map<std::string, std::vector<std::string>> options;
  for (int i = start; i < argc; i += 2) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0 || i + 1 >= argc) fail("bad argument " + key);
    options[key.substr(2)].push_back(argv[i + 1]);
  }
  return options;
}

std::string one(std::map<std::string, std::vector<std::string>>& options, const std::string& key) {
  auto it = options.find(key);
  if (it == options.end() || it->second.size() != 1) fail("needs exactly one --" + key);
  return it->second.front();
}

int pack_assets(std::map<std::string, std::vector<std::string>> options) {
  fs::path dist = one(options, "dist");
  fs::path work = one(options, "work");
  std::string brotli = one(options, "brotli");
  fs::path out_path = one(options, "out");
  std::string symbol = one(options, "symbol");
  if (!fs::is_directory(dist)) fail("no front-end folder " + dist.string());

  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    keys.push_back("/" + fs::relative(entry.path(), dist).generic_string());
  }
  std::sort(keys.begin(), keys.end());
  if (std::find(keys.begin(), keys.end(), "/index.html") == keys.end()) {
    fail(dist.string() + " holds no index.html");
  }

  fs::remove_all(work);
  std::ostringstream out;
  out << "// Generated by pelko-pack from " << dist.generic_string() << "; do not edit.\n"
      << "#include \"config/assets.h\"\n\nnamespace pelko::config::generated {\nnamespace {\n\n";
  std::string script_hash = sha256_source("");
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string data = read_file(dist / keys[i].substr(1));
    if (keys[i].ends_with(".html")) {
      HtmlResult html = add_nonce_placeholders(data);
      if (keys[i] == "/index.html" && html.first_inline_script) {
        script_hash = sha256_source(*html.first_inline_script);
      }
      data = std::move(html.text);
    }
    fs::path plain = work / ("f" + std::to_string(i));
    fs::path packed = work / ("f" + std::to_string(i) + ".br");
    write_file(plain, data);
    run({brotli, "-q", "11", "-f", "-o", packed.string(), plain.string()});
    byte_array(out, "d" + std::to_string(i), read_file(packed));
    sizes.push_back(data.size());
  }
  out << "\nconst AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out << "  {" << cpp_string(keys[i]) << ", d" << i << ", sizeof d" << i << ", " << sizes[i]
        << "},\n";
  }
  out << "};\n\n}  // namespace\n\nconst AssetTable& " << symbol << "() {\n"
      << "  static const AssetTable table{kEntries, " << cpp_string(script_hash) << "};\n"
      << "  return table;\n}\n\n}  // namespace pelko::config::generated\n";
  write_file(out_path, out.str());
  return 0;
}

std::pair<std::string, std::string> split_assignment(const std::string& arg) {
  auto eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) fail("expected NAME=VALUE, got " + arg);
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

int embed(std::map<std::string, std::vector<std::string>> options) {
  fs::path out_path = one(options, "out");
  std::ostringstream out;
  out << "// Generated by pelko-pack; do not edit.\n#include <cstdint>\n#include <span>\n"
      << "#include <string_view>\n\nnamespace pelko::config::generated {\n\n";
  int n = 0;
  for (const auto& arg : options["json"]) {
    auto [name, path] = split_assignment(arg);
    std::string text = read_file(path);
    if (!nlohmann::json::accept(text)) fail(path + " is not valid JSON");
    std::string array = "t" + std::to_string(n++);
    out << "namespace {\n";
    byte_array(out, array, text);
    out << "}  // namespace\nextern const std::string_view " << name
        << "{reinterpret_cast<const char*>(" << array << "), " << text.size() << "};\n\n";
  }
  for (const auto& arg : options["bytes"]) {
    auto [name, path] = split_assignment(arg);
    std::string data = read_file(path);
    std::string array = "b" + std::to_string(n++);
    out << "namespace {\n";
    byte_array(out, array, data);
    out << "}  // namespace\nextern const std::span<const std::uint8_t> " << name << "{" << array
        << ", " << data.size() << "};\n\n";
  }
  for (const auto& arg : options["literal"]) {
    auto [name, value] = split_assignment(arg);
    out << "extern const std::string_view " << name << " = " << cpp_string(value) << ";\n";
  }
  out << "\n}  // namespace pelko::config::generated\n";
  write_file(out_path, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) fail("libsodium did not start");
  if (argc < 2) fail("usage: pelko-pack assets|embed --option value ...");
  std::string mode = argv[1];
  auto options = parse_options(argc, argv, 2);
  if (mode == "assets") return pack_assets(std::move(options));
  if (mode == "embed") return embed(std::move(options));
  fail("unknown mode " + mode);
}
