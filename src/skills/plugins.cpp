/*
 * Lists, examines and manages Claude Code plug-ins. Browsing and reviewing start from the
 * marketplaces recorded on disk and read their manifests; a review then locates the plug-in's
 * folder, cloning its repository into a scratch folder if need be, and gathers its parts, scripts
 * and network addresses. Installing, updating and switching on or off are left to the `claude`
 * program, after the names have been checked. No state is kept between calls, and failures come
 * back as text to show, while unreadable JSON simply counts as null.
 */
#include "skills/plugins.h"

#include <algorithm>

#include "platform/process.h"
#include "platform/text.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"
#include "skills/skill_review.h"

namespace pelko::skills {

namespace {

// A missing key and an empty text look the same in the result; `review_plugin` asks
// json_string_ptr directly where the difference matters.
std::string text_of(const Json& object, std::string_view key) {
  const std::string* s = json_string_ptr(object, key);
  return s ? *s : "";
}

fs::path manifest_of(const fs::path& marketplace) {
  return marketplace / ".claude-plugin" / "marketplace.json";
}

// With the error code a failed lookup gives false instead of an exception, so an unreadable path
// counts as no file.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The comparison is case-sensitive, and a leading dot starts no extension: "a.md" has "md", while
// ".md" and "a.MD" do not.
bool has_extension(const fs::path& p, std::string_view ext) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && std::string_view(name).substr(dot + 1) == ext;
}

// Only the last extension goes, so "deploy.prod.md" becomes "deploy.prod". A name whose only dot
// is the first character stays whole.
std::string file_stem(const fs::path& p) {
  const std::string name = path_text(p.filename());
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The file's text when it lies inside the plug-in folder; a link out of it reads as nothing.
std::string text_inside(const fs::path& file, const fs::path& folder) {
  if (!resolves_within(file, folder)) return "";
  auto content = read_utf8_file(file);
  return content ? *content : "";
}

// Gives null for a file that leads out of the folder just as for one that cannot be read, so
// callers need a single check.
Json json_inside(const fs::path& file, const fs::path& folder) {
  if (!resolves_within(file, folder)) return nullptr;
  return read_json_file(file);
}

// A server's target: its address without the query, else its command's last component.
std::string server_target(const Json& server) {
  if (const std::string* url = json_string_ptr(server, "url"))
    return url->substr(0, url->find('?'));
  if (const std::string* command = json_string_ptr(server, "command"))
    return path_text(fs::path(*command).filename());
  return "";
}

// Collects the parts in a fixed order: skills, agents, commands, MCP servers, hooks. Skills and
// agents go by the name in their front matter and fall back to the file name, whereas a command is
// always named after its file.
std::vector<PluginPart> plugin_parts(const fs::path& folder) {
  std::vector<PluginPart> parts;
  for (const auto& entry : sorted_folder_entries(folder / "skills")) {
    // The second test is needed although `text_inside` repeats it: that function only blanks the
    // text, and the skill would still be listed under its folder's name.
    if (!is_regular(entry / "SKILL.md") || !resolves_within(entry / "SKILL.md", folder)) continue;
    const auto fm = parse_skill_front_matter(text_inside(entry / "SKILL.md", folder));
    parts.push_back({"Skill", fm.name.empty() ? file_stem(entry) : fm.name, fm.description});
  }
  for (const auto& entry : sorted_folder_entries(folder / "agents")) {
    if (!has_extension(entry, "md")) continue;
    const auto fm = parse_skill_front_matter(text_inside(entry, folder));
    parts.push_back({"Agent", fm.name.empty() ? file_stem(entry) : fm.name, fm.description});
  }
  for (const auto& entry : sorted_folder_entries(folder / "commands")) {
    if (!has_extension(entry, "md")) continue;
    const auto fm = parse_skill_front_matter(text_inside(entry, folder));
    parts.push_back({"Command", "/" + file_stem(entry), fm.description});
  }
  const Json mcp = json_inside(folder / ".mcp.json", folder);
  const Json* servers = json_find(mcp, "mcpServers");
  // The servers may stand under "mcpServers" or directly at the top level. A missing file arrives
  // as null, fails the object test and adds nothing.
  if (!servers) servers = &mcp;
  if (servers->is_object()) {
    for (const auto& [key, server] : servers->items()) {
      parts.push_back({"MCP server", key, server_target(server)});
    }
  }
  const Json hooks = json_inside(folder / "hooks" / "hooks.json", folder);
  const Json* events = json_find(hooks, "hooks");
  if (!events) events = &hooks;
  if (events->is_object() && !events->empty()) {
    // All events share one part, their names joined as in "PreToolUse, Stop".
    std::string names;
    for (const auto& [key, value] : events->items()) names += (names.empty() ? "" : ", ") + key;
    parts.push_back({"Hooks", names, "runs commands when these happen"});
  }
  return parts;
}

// Git searches upward from the folder, so this also works for a plug-in in a subfolder of a
// repository. The result is empty when git cannot be started or the folder belongs to no
// repository.
std::string short_commit(const fs::path& folder) {
  process::Command cmd;
  cmd.argv = {"git", "-C", folder.string(), "rev-parse", "--short=7", "HEAD"};
  cmd.in = process::Stdio::Null;
  auto done = process::run(cmd);
  if (!done || !done->status.success()) return "";
  return std::string(text::trim(text::utf8_lossy(done->out)));
}

// Tells only whether a commit is pinned; its form is checked by `fetch_plugin_repository`.
std::optional<std::string> pinned_commit(const Json& source) {
  const std::string* sha = json_string_ptr(source, "sha");
  if (!sha) return std::nullopt;
  return *sha;
}

// The plug-in folder named by the entry's source, fetched when it lies in a git repository.
std::expected<fs::path, std::string> locate_plugin(const fs::path& marketplace, const Json& source,
                                                   const fs::path& scratch) {
  // A plain text is a path relative to the marketplace: "./plugins/fmt" becomes "plugins/fmt"
  // below it. An address in this place is refused, not fetched.
  if (source.is_string()) {
    std::string_view rel = source.get_ref<const std::string&>();
    if (rel.find("://") != std::string_view::npos)
      return std::unexpected("This plugin does not say where its files are.");
    while (rel.starts_with("./")) rel.remove_prefix(2);
    // Joining with an absolute path would drop the marketplace part, and ".." can climb out of it,
    // so the check has to look at the joined result.
    const fs::path folder = marketplace / rel;
    if (!resolves_within(folder, marketplace))
      return std::unexpected("This plugin's folder is outside its marketplace.");
    return folder;
  }
  if (!source.is_object()) return std::unexpected("This plugin does not say where its files are.");
  const std::string kind = text_of(source, "source");
  const auto commit = pinned_commit(source);
  if (kind == "url" || kind == "git")
    return fetch_plugin_repository(text_of(source, "url"), scratch, commit);
  if (kind == "github") {
    return fetch_plugin_repository(
        "https://" + std::string(kGitHubHost) + "/" + text_of(source, "repo") + ".git", scratch,
        commit);
  }
  if (kind == "git-subdir") {
    auto copy = fetch_plugin_repository(text_of(source, "url"), scratch, commit);
    if (!copy) return copy;
    const std::string* path = json_string_ptr(source, "path");
    // Without a path the whole repository is taken as the plug-in.
    if (!path) return copy;
    const fs::path folder = *copy / *path;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return folder;  // answered as a folder that is not there
    if (!resolves_within(folder, *copy))
      return std::unexpected("This plugin's folder is outside its repository.");
    return folder;
  }
  return std::unexpected("A plugin from " + kind +
                         " cannot be read here: install it with /plugin in Claude Code.");
}

// Runs `claude` with the arguments; its output text, or its words (else `fallback`) as the error.
std::expected<std::string, std::string> run_claude(const fs::path& program,
                                                   std::vector<std::string> args,
                                                   const std::optional<fs::path>& cwd,
                                                   const std::string& fallback) {
  process::Command cmd;
  cmd.argv = {program.string()};
  // Each argument is passed as a separate element, so spaces in one do not split it.
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  if (cwd) cmd.cwd = *cwd;
  // With no input to read, a question from the program meets end of file instead of waiting for an
  // answer nobody can give.
  cmd.in = process::Stdio::Null;
  auto done = process::run(cmd);
  if (!done) return std::unexpected("Claude Code could not be started: " + done.error());
  const std::string output = std::string(text::trim(text::utf8_lossy(done->out))) +
                             std::string(text::trim(text::utf8_lossy(done->err)));
  if (done->status.success()) return output;
  // The program's own words take precedence; the fallback is used only if it printed nothing on
  // either stream.
  return std::unexpected(output.empty() ? fallback : output);
}

}  // namespace

// The plug-ins folder is a sibling of the agent's skills folder, so it moves along with it.
fs::path claude_plugins_dir() {
  return agent_skills_dir("claude").parent_path() / "plugins";
}

// Null stands for a file that cannot be read as well as for one that does not parse. Callers treat
// both as having no entries.
Json read_json_file(const fs::path& path) {
  auto content = read_utf8_file(path);
  if (!content) return nullptr;
  auto value = parse_json(*content);
  if (!value) return nullptr;
  return std::move(*value);
}

std::vector<KnownMarketplace> read_known_marketplaces() {
  std::vector<KnownMarketplace> out;
  const Json known = read_json_file(claude_plugins_dir() / "known_marketplaces.json");
  if (!known.is_object()) return out;
  for (const auto& [key, value] : known.items()) {
    const std::string* location = json_string_ptr(value, "installLocation");
    // A marketplace whose manifest is not on disk is left out, so later steps can expect that the
    // file was there at this point.
    if (!location || !is_regular(manifest_of(*location))) continue;
    out.push_back({key, *location});
  }
  // The location breaks ties between equal names, which makes the order independent of how the
  // file lists them.
  std::sort(out.begin(), out.end(), [](const KnownMarketplace& a, const KnownMarketplace& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.location.native() < b.location.native();
  });
  return out;
}

// A manifest that is missing, broken or without a "plugins" array gives an empty list, which
// callers cannot tell from a marketplace that offers nothing.
std::vector<Json> marketplace_plugin_entries(const fs::path& marketplace) {
  const Json manifest = read_json_file(manifest_of(marketplace));
  const Json* plugins = json_array(manifest, "plugins");
  if (!plugins) return {};
  return {plugins->begin(), plugins->end()};
}

// For display only; `locate_plugin` works from the source itself. A path with a leading dot, such
// as "./fmt", reads "local". Kinds that cannot be fetched here still get a label, npm with its
// package and an unknown one with its bare kind.
std::string plugin_source_label(const Json& source) {
  if (source.is_string()) {
    const auto& s = source.get_ref<const std::string&>();
    return s.starts_with(".") ? "local" : s;
  }
  if (!source.is_object()) return "";
  const std::string kind = text_of(source, "source");
  if (kind == "url" || kind == "git") return text_of(source, "url");
  if (kind == "git-subdir") return text_of(source, "url") + " \u00b7 " + text_of(source, "path");
  if (kind == "github") return std::string(kGitHubHost) + "/" + text_of(source, "repo");
  if (kind == "npm") return "npm " + text_of(source, "package");
  return kind;
}

namespace {

// One plug-in of a known marketplace, as the browse list shows it.
struct PluginListing {
  std::string name;
  std::string marketplace;
  std::string description;
  std::string category;
  std::string author;
  std::string version;
  std::string source;
  bool installed = false;
};
PELKO_JSON_WRITER(PluginListing, name, marketplace, description, category, author, version, source,
                  installed)

}  // namespace

// Works from the files on disk alone and fetches no repository. Entries without a name are
// skipped, because the name is needed to install or review them.
OJson browse_plugins() {
  const Json installed = read_json_file(claude_plugins_dir() / "installed_plugins.json");
  const Json* ids = json_find(installed, "plugins");
  OJson out = OJson::array();
  for (const auto& market : read_known_marketplaces()) {
    for (const auto& entry : marketplace_plugin_entries(market.location)) {
      const std::string* name = json_string_ptr(entry, "name");
      if (!name) continue;
      const Json* author = json_find(entry, "author");
      // The installed flag looks up the same "name@marketplace" id that `install_plugin` passes to
      // Claude Code, for example "fmt@tools".
      out.push_back(PluginListing{
          .name = *name,
          .marketplace = market.name,
          .description = text_of(entry, "description"),
          .category = text_of(entry, "category"),
          .author = author && author->is_object() ? text_of(*author, "name") : "",
          .version = text_of(entry, "version"),
          .source = plugin_source_label(json_member_or(entry, "source", nullptr)),
          .installed = ids && ids->is_object() && ids->contains(*name + "@" + market.name)});
    }
  }
  return out;
}

OJson to_json(const PluginReview& r) {
  return r;
}

fs::path plugin_scratch_dir() {
  return temp_root() / "pelko-desktop-plugins";
}

// Accepts 7 to 40 hex digits, from git's usual short form up to a full SHA-1. As '-' is no hex
// digit, a value that passes cannot be taken for an option in the checkout command. The cast is
// needed because isxdigit is undefined for negative characters.
bool is_commit_name(std::string_view sha) {
  if (sha.size() < 7 || sha.size() > 40) return false;
  return std::all_of(sha.begin(), sha.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The pinned commit is checked before a folder is made or git is run. On success the result is the
// root of the new copy, at the pinned commit if there is one, else at the tip of the default
// branch.
std::expected<fs::path, std::string> fetch_plugin_repository(
    const std::string& address, const fs::path& scratch, const std::optional<std::string>& commit) {
  if (commit && !is_commit_name(*commit))
    return std::unexpected("The plugin's pinned commit " + *commit + " is not a commit name.");
  auto copy = new_clone_folder(scratch);
  if (!copy) return copy;
  process::Command clone;
  clone.argv = {"git"};
  clone.argv.insert(clone.argv.end(), kStalledCloneOptions.begin(), kStalledCloneOptions.end());
  clone.argv.insert(clone.argv.end(), {"clone", "-q"});
  // A shallow clone holds only the newest commit, and a pinned one may be older, so a pin needs
  // the full history.
  if (!commit) clone.argv.insert(clone.argv.end(), {"--depth", "1"});
  // The "--" ends git's options, so an address that begins with a dash is still read as an
  // address.
  clone.argv.insert(clone.argv.end(), {"--", address, copy->string()});
  // Makes git fail instead of asking for a user name or password on the terminal when a repository
  // wants a login.
  clone.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  clone.in = process::Stdio::Null;
  auto done = process::run(clone, {}, kStalledCloneLimit);
  if (!done) return std::unexpected("git could not be started: " + done.error());
  // Tested before the exit status so that a clone stopped for making no progress gets its own
  // message instead of whatever git had printed.
  if (done->stalled)
    return std::unexpected(std::string("The plugin's repository could not be fetched: ") +
                           kCloneStalled);
  if (!done->status.success()) {
    return std::unexpected("The plugin's repository could not be fetched: " +
                           std::string(text::trim(text::utf8_lossy(done->err))));
  }
  if (!commit) return copy;
  process::Command checkout;
  // Detaching puts the copy on the commit itself, with no branch involved.
  checkout.argv = {"git", "-C", copy->string(), "checkout", "-q", "--detach", *commit};
  checkout.in = process::Stdio::Null;
  auto switched = process::run(checkout);
  if (!switched || !switched->status.success())
    return std::unexpected("The plugin's repository could not be checked out at " + *commit + ".");
  return copy;
}

// Each step needs the one before: the marketplace gives the entry, the entry the source, and the
// source the folder that is then read. Any failure ends the review with a message. If names
// repeat, the first match counts.
std::expected<PluginReview, std::string> review_plugin(const std::string& marketplace,
                                                       const std::string& name,
                                                       const fs::path& scratch) {
  const auto markets = read_known_marketplaces();
  const auto market = std::find_if(markets.begin(), markets.end(), [&](const KnownMarketplace& m) {
    return m.name == marketplace;
  });
  if (market == markets.end())
    return std::unexpected("Claude Code does not know this marketplace.");
  const auto entries = marketplace_plugin_entries(market->location);
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Json& e) {
    const std::string* n = json_string_ptr(e, "name");
    return n && *n == name;
  });
  if (entry == entries.end()) return std::unexpected("This marketplace has no such plugin.");
  // A missing source becomes null, which `locate_plugin` turns into an error message.
  const Json source = json_member_or(*entry, "source", nullptr);
  auto folder = locate_plugin(market->location, source, scratch);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  // Also catches the subfolder that `locate_plugin` returns although it does not exist in the
  // repository.
  if (!fs::is_directory(*folder, ec)) return std::unexpected("The plugin's folder is not there.");
  const Json own = json_inside(*folder / ".claude-plugin" / "plugin.json", *folder);
  const FolderScan scan = find_network_addresses(*folder);
  PluginReview r;
  r.name = name;
  r.marketplace = marketplace;
  // The marketplace's text wins over the plug-in's own whenever it is present, even if empty; the
  // version follows the same rule.
  r.description = json_string_ptr(*entry, "description") ? text_of(*entry, "description")
                                                         : text_of(own, "description");
  r.version =
      json_string_ptr(*entry, "version") ? text_of(*entry, "version") : text_of(own, "version");
  r.source = plugin_source_label(source);
  r.dir = path_text(*folder);
  r.parts = plugin_parts(*folder);
  r.files = scan.file_count;
  r.scripts = scan.scripts;
  r.network = scan.network;
  // Records which commit the findings above belong to. For an unpinned source this is the tip that
  // was just cloned, and a later fetch may bring another.
  r.commit = short_commit(*folder);
  return r;
}

// A leading '-' is refused because `claude` could read the name as an option, and '@' because it
// separates name from marketplace in an id. "fmt-tools_2.1" passes; "a@b", an empty name and one
// of 121 characters do not. The bound of 0x80 limits letters to ASCII whatever the locale.
bool is_plugin_identifier(std::string_view part) {
  if (part.empty() || part.size() > 120 || part.front() == '-') return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '-' || c == '_' || c == '.');
  });
}

std::expected<std::string, std::string> install_plugin(const fs::path& program,
                                                       const std::string& marketplace,
                                                       const std::string& name,
                                                       const std::string& scope,
                                                       const std::optional<fs::path>& project) {
  if (scope != "machine" && scope != "project") {
    return std::unexpected(
        "Install on this machine or in a project; for the workspace, Pelko installs it.");
  }
  if (!is_plugin_identifier(name) || !is_plugin_identifier(marketplace))
    return std::unexpected(kNotListed);
  // What is called "machine" here is Claude Code's "user" scope; "project" keeps its name.
  std::vector<std::string> args{"plugin", "install", name + "@" + marketplace, "--scope",
                                scope == "machine" ? "user" : "project"};
  // A project installation applies to the folder the program runs in, so it needs `project` as the
  // working directory. Without one it would land in whatever folder this process was started from.
  if (scope == "project" && !project) return std::unexpected("Choose the project.");
  return run_claude(program, std::move(args), project, "Claude Code did not install it.");
}

// Passes neither a scope nor a working directory, so the program runs in this process's own
// folder.
std::expected<std::string, std::string> update_plugin(const fs::path& program,
                                                      const std::string& marketplace,
                                                      const std::string& name) {
  if (!is_plugin_identifier(name) || !is_plugin_identifier(marketplace))
    return std::unexpected(kNotListed);
  return run_claude(program, {"plugin", "update", name + "@" + marketplace}, std::nullopt,
                    "Claude Code did not update it.");
}

// Unlike installing and updating, this accepts an empty marketplace, in which case the id is the
// bare name. A marketplace that is given must pass the same check as the name.
std::expected<std::string, std::string> set_plugin_enabled(const fs::path& program,
                                                           const std::string& marketplace,
                                                           const std::string& name, bool on) {
  if (!is_plugin_identifier(name) || (!marketplace.empty() && !is_plugin_identifier(marketplace)))
    return std::unexpected(kNotListed);
  // The word serves both as the subcommand and in the fallback message, so it must remain a valid
  // `claude plugin` command.
  const std::string verb = on ? "enable" : "disable";
  const std::string id = marketplace.empty() ? name : name + "@" + marketplace;
  return run_claude(program, {"plugin", verb, id}, std::nullopt,
                    "Claude Code did not " + verb + " it.");
}

}  // namespace pelko::skills
