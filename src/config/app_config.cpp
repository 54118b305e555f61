#include "config/app_config.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/generated.h"

namespace pelko::config {

namespace {

std::string field_error(std::string_view path, std::string_view kind) {
  return fmt::format("The configuration field `{}` is missing or not {}.", path, kind);
}

class Reader {
 public:
  Reader(const Json& object, std::string path) : object_(&object), path_(std::move(path)) {}

  std::string name(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
  }

  const Json* find(std::string_view key) const {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
  }

  std::expected<std::string, std::string> text(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_string()) return std::unexpected(field_error(name(key), "a text"));
    return v->get<std::string>();
  }

  std::expected<bool, std::string> flag(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_boolean()) return std::unexpected(field_error(name(key), "true or false"));
    return v->get<bool>();
  }

  std::expected<double, std::string> number(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_number()) return std::unexpected(field_error(name(key), "a number"));
    return v->get<double>();
  }

  // Absent and null both mean "not set".
  std::expected<std::optional<double>, std::string> optional_number(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<double>{};
    if (!v->is_number()) return std::unexpected(field_error(name(key), "a number or null"));
    return std::optional<double>{v->get<double>()};
  }

  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(field_error(name(key), "a text or null"));
    return std::optional<std::string>{v->get<std::string>()};
  }

  std::expected<std::optional<bool>, std::string> optional_flag(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return std::unexpected(field_error(name(key), "true, false or null"));
    return std::optional<bool>{v->get<bool>()};
  }

  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_array()) return std::unexpected(field_error(name(key), "a list of texts"));
    std::vector<std::string> out;
    for (const auto& item : *v) {
      if (!item.is_string()) return std::unexpected(field_error(name(key), "a list of texts"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  std::expected<Reader, std::string> object(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_object()) return std::unexpected(field_error(name(key), "an object"));
    return Reader(*v, name(key));
  }

 private:
  const Json* object_;
  std::string path_;
};

// Assigns a reader's value to a field, or returns its error from the enclosing function.
#define PELKO_READ(target, expr)                                             \
  do {                                                                       \
    auto pelko_read_value = (expr);                                          \
    if (!pelko_read_value) return std::unexpected(pelko_read_value.error()); \
    target = std::move(*pelko_read_value);                                   \
  } while (0)

std::expected<WindowConfig, std::string> read_window(const Reader& r) {
  WindowConfig w;
  PELKO_READ(w.label, r.text("label"));
  PELKO_READ(w.url, r.text("url"));
  PELKO_READ(w.title, r.text("title"));
  PELKO_READ(w.width, r.number("width"));
  PELKO_READ(w.height, r.number("height"));
  PELKO_READ(w.min_width, r.optional_number("min_width"));
  PELKO_READ(w.min_height, r.optional_number("min_height"));
  PELKO_READ(w.max_width, r.optional_number("max_width"));
  PELKO_READ(w.max_height, r.optional_number("max_height"));
  PELKO_READ(w.x, r.optional_number("x"));
  PELKO_READ(w.y, r.optional_number("y"));
  PELKO_READ(w.center, r.flag("center"));
  PELKO_READ(w.decorations, r.flag("decorations"));
  PELKO_READ(w.transparent, r.flag("transparent"));
  PELKO_READ(w.create, r.flag("create"));
  PELKO_READ(w.visible, r.flag("visible"));
  PELKO_READ(w.focus, r.flag("focus"));
  PELKO_READ(w.focusable, r.flag("focusable"));
  PELKO_READ(w.resizable, r.flag("resizable"));
  PELKO_READ(w.maximizable, r.flag("maximizable"));
  PELKO_READ(w.minimizable, r.flag("minimizable"));
  PELKO_READ(w.closable, r.flag("closable"));
  PELKO_READ(w.shadow, r.flag("shadow"));
  PELKO_READ(w.drag_drop, r.flag("drag_drop"));
  PELKO_READ(w.fullscreen, r.flag("fullscreen"));
  PELKO_READ(w.maximized, r.flag("maximized"));
  PELKO_READ(w.always_on_top, r.flag("always_on_top"));
  PELKO_READ(w.always_on_bottom, r.flag("always_on_bottom"));
  PELKO_READ(w.visible_on_all_workspaces, r.flag("visible_on_all_workspaces"));
  PELKO_READ(w.content_protected, r.flag("content_protected"));
  PELKO_READ(w.skip_taskbar, r.flag("skip_taskbar"));
  PELKO_READ(w.theme, r.optional_text("theme"));
  PELKO_READ(w.title_bar_style, r.text("title_bar_style"));
  PELKO_READ(w.zoom_hotkeys, r.flag("zoom_hotkeys"));
  PELKO_READ(w.incognito, r.flag("incognito"));
  PELKO_READ(w.browser_extensions, r.flag("browser_extensions"));
  PELKO_READ(w.use_https_scheme, r.flag("use_https_scheme"));
  PELKO_READ(w.devtools, r.optional_flag("devtools"));
  PELKO_READ(w.background_color, r.optional_text("background_color"));
  PELKO_READ(w.background_throttling, r.optional_flag("background_throttling"));
  PELKO_READ(w.user_agent, r.optional_text("user_agent"));
  PELKO_READ(w.window_class_name, r.optional_text("window_class_name"));
  PELKO_READ(w.parent, r.optional_text("parent"));
  PELKO_READ(w.proxy_url, r.optional_text("proxy_url"));
  PELKO_READ(w.data_directory, r.optional_text("data_directory"));
  PELKO_READ(w.additional_browser_args, r.optional_text("additional_browser_args"));
  return w;
}

std::expected<std::uint64_t, std::string> numeric_part(std::string_view part) {
  std::uint64_t value = 0;
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::unexpected("");
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::unexpected("");
  return value;
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (numeric_no_leading_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_numeric(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (pre.empty() || other.pre.empty()) {
    // A release ranks above any of its pre-releases.
    return pre.empty() <=> other.pre.empty();
  }
  std::string_view a = pre, b = other.pre;
  while (true) {
    std::size_t da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    bool na = is_numeric(ia), nb = is_numeric(ib);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = ia.size() != ib.size() ? ia.size() <=> ib.size() : ia.compare(ib) <=> 0;
    } else if (na != nb) {
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = ia.compare(ib) <=> 0;
    }
    if (c != 0) return c;
    bool more_a = da != std::string_view::npos, more_b = db != std::string_view::npos;
    if (!more_a || !more_b) return more_a <=> more_b;
    a = a.substr(da + 1);
    b = b.substr(db + 1);
  }
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto error = [&] { return std::unexpected(fmt::format("Not a semantic version: {}", text)); };
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return error();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return error();
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return error();
    auto n = numeric_part(core.substr(0, dot));
    if (!n) return error();
    *parts[i] = *n;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

const WindowConfig& AppConfig::main_window() const {
  for (const auto& w : windows) {
    if (w.label == "main") return w;
  }
  return windows.front();
}

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("The configuration is not a JSON object.");
  Reader root(*parsed, "");
  AppConfig c;
  PELKO_READ(c.identifier, root.text("identifier"));
  PELKO_READ(c.product_name, root.text("product_name"));
  PELKO_READ(c.version, root.text("version"));
  PELKO_READ(c.semver, parse_semver(c.version));

  Reader package = Reader(*parsed, "");
  PELKO_READ(package, root.object("package"));
  PELKO_READ(c.package.name, package.text("name"));
  PELKO_READ(c.package.description, package.text("description"));
  PELKO_READ(c.package.authors, package.text("authors"));
  c.package.version = c.version;

  Reader build = Reader(*parsed, "");
  PELKO_READ(build, root.object("build"));
  PELKO_READ(c.build.dev_url, build.text("dev_url"));
  PELKO_READ(c.build.frontend_dist, build.text("frontend_dist"));

  const Json* windows = root.find("windows");
  if (!windows || !windows->is_array() || windows->empty()) {
    return std::unexpected(field_error("windows", "a list of windows"));
  }
  for (std::size_t i = 0; i < windows->size(); ++i) {
    const Json& w = (*windows)[i];
    if (!w.is_object())
      return std::unexpected(field_error(fmt::format("windows[{}]", i), "an object"));
    auto window = read_window(Reader(w, fmt::format("windows[{}]", i)));
    if (!window) return std::unexpected(window.error());
    c.windows.push_back(std::move(*window));
  }

  Reader security = Reader(*parsed, "");
  PELKO_READ(security, root.object("security"));
  PELKO_READ(c.csp, security.text("csp"));
  if (const Json* hashes = security.find("page_hashes")) {
    if (!hashes->is_object())
      return std::unexpected(field_error("security.page_hashes", "an object"));
    Reader pages(*hashes, "security.page_hashes");
    for (const auto& [page, _] : hashes->items()) {
      PELKO_READ(c.page_hashes[page], pages.texts(page));
    }
  }

  PELKO_READ(c.icons, root.texts("icons"));

  Reader plugins = Reader(*parsed, "");
  PELKO_READ(plugins, root.object("plugins"));
  c.plugins = (*parsed)["plugins"];
  Reader updater = Reader(*parsed, "");
  PELKO_READ(updater, plugins.object("updater"));
  PELKO_READ(c.updater.pubkey, updater.text("pubkey"));
  PELKO_READ(c.updater.endpoints, updater.texts("endpoints"));
  Reader windows_settings = Reader(*parsed, "");
  PELKO_READ(windows_settings, updater.object("windows"));
  PELKO_READ(c.updater.windows_install_mode, windows_settings.text("installMode"));
  return c;
}

#undef PELKO_READ

const AppConfig& app_config() {
  static const AppConfig config = [] {
    auto parsed = parse_app_config(generated::kAppConfigJson);
    if (!parsed) {
      // The build checks this text; reaching here is a build fault.
      std::fprintf(stderr, "the compiled-in configuration is broken: %s\n", parsed.error().c_str());
      std::abort();
    }
    AppConfig c = std::move(*parsed);
    c.script_hash = std::string(generated::web_ui_assets().script_hash);
    if (!generated::kUpdaterPubkeyOverride.empty()) {
      c.updater.pubkey = std::string(generated::kUpdaterPubkeyOverride);
      c.plugins["updater"]["pubkey"] = c.updater.pubkey;
    }
    return c;
  }();
  return config;
}

Icon default_window_icon() {
  return Icon{generated::kWindowIconRgba, 32, 32};
}

}  // namespace pelko::config
