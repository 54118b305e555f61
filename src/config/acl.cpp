/*
 * Decides whether a command may be called from a given window or webview. build_permission_tables
 * parses the manifests and the capability, then Resolver expands the capability's permissions,
 * default sets included, and files its single grant under each command they allow or deny.
 * check_command looks a command up in those tables, where a matching denial beats any allowance.
 * An unknown manifest, permission or command met while resolving fails the whole build, so no
 * partial tables are handed out; for the compiled-in tables, built on first use, such a failure
 * aborts the process.
 */
#include "config/acl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "config/generated.h"
#include "platform/json.h"

namespace pelko::config {

namespace {

// Starts the table keys, as in "plugin:window|close", and also tells plugin commands from the
// program's own in check_command.
constexpr std::string_view kPluginPrefix = "plugin:";

// Used for permission names only: the command set_title gets the permission "allow-set-title",
// while table keys keep the underscore.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// "core:window" -> "window"; other manifests are their own group.
std::string group_of(std::string_view manifest) {
  if (manifest.starts_with("core:")) return std::string(manifest.substr(5));
  return std::string(manifest);
}

// A missing key gives an empty list, but a value that is no list, or a single entry that is no
// string, is an error. `where` serves only to name the place in the message.
std::expected<std::vector<std::string>, std::string> string_list(const Json& object,
                                                                 std::string_view key,
                                                                 std::string_view where) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return std::unexpected(fmt::format("`{}` of {} is not a list", key, where));
  for (const auto& v : *it) {
    if (!v.is_string()) return std::unexpected(fmt::format("`{}` of {} is not a list", key, where));
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::expected<std::map<std::string, Manifest>, std::string> read_manifests(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("the manifests are not an object");
  std::map<std::string, Manifest> manifests;
  for (const auto& [name, body] : parsed->items()) {
    if (!body.is_object())
      return std::unexpected(fmt::format("manifest {} is not an object", name));
    Manifest m;
    auto defaults = string_list(body, "default", name);
    if (!defaults) return std::unexpected(defaults.error());
    auto commands = string_list(body, "commands", name);
    if (!commands) return std::unexpected(commands.error());
    m.default_set = std::move(*defaults);
    m.commands = std::move(*commands);
    // Each command has its own allow- permission.
    for (const auto& c : m.commands) m.permissions["allow-" + hyphenated(c)].allow = {c};
    // Read after the generated allow- permissions, so the manifest's own entries can override
    // them.
    if (auto extra = body.find("permissions"); extra != body.end()) {
      if (!extra->is_object()) {
        return std::unexpected(fmt::format("`permissions` of {} is not an object", name));
      }
      for (const auto& [perm, spec] : extra->items()) {
        if (!spec.is_object()) {
          return std::unexpected(fmt::format("permission {}:{} is not an object", name, perm));
        }
        std::string where = name + ":" + perm;
        auto allow = string_list(spec, "allow", where);
        auto deny = string_list(spec, "deny", where);
        auto scope = string_list(spec, "scope", where);
        if (!allow) return std::unexpected(allow.error());
        if (!deny) return std::unexpected(deny.error());
        if (!scope) return std::unexpected(scope.error());
        // Assignment replaces the whole permission: a written "allow-close" takes the place of the
        // generated one and must list its commands itself, as nothing is merged.
        m.permissions[perm] = Permission{std::move(*allow), std::move(*deny), std::move(*scope)};
      }
    }
    manifests.emplace(name, std::move(m));
  }
  return manifests;
}

// Collects the tables for one grant over several resolve calls. It refers to the manifests without
// owning them, so they must stay in place until the last call. After an error the tables may be
// half filled and are to be dropped.
struct Resolver {
  const std::map<std::string, Manifest>& manifests;
  Grant grant;
  ResolvedTables tables;
  // The default sets being expanded on the current path, not all those seen: a set reached by two
  // separate paths is expanded twice, while one that leads back to itself is caught.
  std::set<std::string> visiting;

  // Two permissions may allow the same command, and the grant is then stored once. The scope lists
  // in apply have no such check and keep repeated entries.
  static void add_grant(std::vector<Grant>& grants, const Grant& g) {
    if (std::find(grants.begin(), grants.end(), g) == grants.end()) grants.push_back(g);
  }

  // Permissions written out in a manifest can name any command, so a misspelt one stops the build
  // here instead of leaving a table entry that no call would match.
  std::expected<void, std::string> command_known(const std::string& manifest_name,
                                                 const Manifest& m, const std::string& command) {
    if (std::find(m.commands.begin(), m.commands.end(), command) == m.commands.end()) {
      return std::unexpected(fmt::format("manifest {} has no command {}", manifest_name, command));
    }
    return {};
  }

  std::expected<void, std::string> apply(const std::string& manifest_name, const Manifest& m,
                                         const Permission& p) {
    std::string group = group_of(manifest_name);
    for (const auto& c : p.allow) {
      if (auto ok = command_known(manifest_name, m, c); !ok) return ok;
      // For the manifest "core:window" and the command close, the key is "plugin:window|close",
      // the form in which check_command receives the command.
      add_grant(tables.allowed[fmt::format("{}{}|{}", kPluginPrefix, group, c)], grant);
    }
    for (const auto& c : p.deny) {
      if (auto ok = command_known(manifest_name, m, c); !ok) return ok;
      add_grant(tables.denied[fmt::format("{}{}|{}", kPluginPrefix, group, c)], grant);
    }
    if (p.scope_allow.empty()) return {};
    // A scope without allowed commands belongs to the whole group, even if the permission denies
    // some; otherwise it is attached to each command the permission allows.
    if (p.allow.empty()) {
      auto& scopes = tables.global_scopes[group];
      scopes.insert(scopes.end(), p.scope_allow.begin(), p.scope_allow.end());
      return {};
    }
    for (const auto& c : p.allow) {
      auto& scopes = tables.command_scopes[fmt::format("{}{}|{}", kPluginPrefix, group, c)];
      scopes.insert(scopes.end(), p.scope_allow.begin(), p.scope_allow.end());
    }
    return {};
  }

  // `identifier` is "manifest:permission", the manifest itself possibly holding ':'
  // ("core:window").
  std::expected<void, std::string> resolve(const std::string& identifier) {
    // The last colon splits, so "core:window:allow-close" gives the manifest "core:window" and the
    // permission "allow-close". A bare "core:window" would be read as the permission "window" of a
    // manifest "core", so a default set has to be written "core:window:default".
    std::size_t colon = identifier.rfind(':');
    if (colon == std::string::npos) {
      return std::unexpected(fmt::format("permission {} names no manifest", identifier));
    }
    std::string manifest_name = identifier.substr(0, colon);
    std::string permission = identifier.substr(colon + 1);
    auto it = manifests.find(manifest_name);
    if (it == manifests.end()) {
      return std::unexpected(fmt::format("unknown manifest {} in {}", manifest_name, identifier));
    }
    const Manifest& m = it->second;
    // The name "default" stands for the manifest's default set and is not looked up among its
    // permissions.
    if (permission != "default") {
      auto p = m.permissions.find(permission);
      if (p == m.permissions.end()) {
        return std::unexpected(fmt::format("unknown permission {}", identifier));
      }
      return apply(manifest_name, m, p->second);
    }
    // If a:default includes b:default and that includes a:default again, the third call finds its
    // identifier already present and fails, which keeps the recursion finite.
    if (!visiting.insert(identifier).second) {
      return std::unexpected(fmt::format("default set {} includes itself", identifier));
    }
    for (const auto& entry : m.default_set) {
      // Entries name a permission of this manifest or, with a ':', another manifest's set.
      std::string full = entry.find(':') == std::string::npos ? manifest_name + ":" + entry : entry;
      if (auto ok = resolve(full); !ok) return ok;
    }
    // Taken off the path once expanded, so that a later permission may include the same set. The
    // error returns skip this, as the build ends with them.
    visiting.erase(identifier);
    return {};
  }
};

// One matching label is enough, from either list: a grant for the window "main" covers each
// webview in it, whatever the webview's label. A grant with both lists empty matches no call.
bool grant_matches(const Grant& g, const CallOrigin& origin) {
  // Remote grants name URL patterns that a call without its URL can never meet.
  if (!g.local || !origin.local_page) return false;
  for (const auto& w : g.windows) {
    if (label_matches(w, origin.window_label)) return true;
  }
  for (const auto& w : g.webviews) {
    if (label_matches(w, origin.webview_label)) return true;
  }
  return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<Grant>>& table,
                       std::string_view command, const CallOrigin& origin) {
  auto it = table.find(std::string(command));
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return grant_matches(g, origin); });
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  // Glob with '*' only; the last star backtracks.
  std::size_t p = 0, l = 0;
  // `star` is the place of the last '*' and `resume` the label position where its match currently
  // ends. With "a*bc" and "abbc", the star first takes nothing, c then fails against the second b,
  // so the star takes one b and "bc" matches the rest.
  std::size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so "main-*" accepts "main-"; any other rest means the label was
  // too short. The whole label must match, not just a part.
  return p == pattern.size();
}

std::expected<PermissionTables, std::string> build_permission_tables(
    std::string_view manifests_json, std::string_view capability_json) {
  auto manifests = read_manifests(manifests_json);
  if (!manifests) return std::unexpected(manifests.error());
  auto capability = parse_json(capability_json);
  if (!capability) return std::unexpected(capability.error());
  if (!capability->is_object()) return std::unexpected("the capability is not an object");

  Grant grant;
  auto local = capability->find("local");
  // Only an explicit false turns local pages off; a missing value or one of another type counts as
  // true.
  grant.local = local == capability->end() || !local->is_boolean() || local->get<bool>();
  auto windows = string_list(*capability, "windows", "the capability");
  auto webviews = string_list(*capability, "webviews", "the capability");
  auto remote = string_list(*capability, "remote_urls", "the capability");
  auto permissions = string_list(*capability, "permissions", "the capability");
  if (!windows) return std::unexpected(windows.error());
  if (!webviews) return std::unexpected(webviews.error());
  if (!remote) return std::unexpected(remote.error());
  if (!permissions) return std::unexpected(permissions.error());
  grant.windows = std::move(*windows);
  grant.webviews = std::move(*webviews);
  grant.remote_urls = std::move(*remote);

  // The resolver takes a copy of the grant, so all permissions of the capability share the same
  // windows, webviews and addresses.
  Resolver resolver{*manifests, grant, {}, {}};
  for (const auto& identifier : *permissions) {
    if (auto ok = resolver.resolve(identifier); !ok) return std::unexpected(ok.error());
  }
  // The manifests are moved out only now, because the resolver has been reading them by reference
  // until the last resolve.
  return PermissionTables{std::move(*manifests), std::move(resolver.tables)};
}

const PermissionTables& permission_tables() {
  // The static makes the build run once, even when several threads ask first at the same time, and
  // the reference returned stays valid until the program ends.
  static const PermissionTables tables = [] {
    auto built = build_permission_tables(generated::kManifestsJson, generated::kCapabilityJson);
    if (!built) {
      // The tests resolve the compiled-in tables; reaching here is a build fault.
      std::fprintf(stderr, "the compiled-in permission tables are broken: %s\n",
                   built.error().c_str());
      std::abort();
    }
    return std::move(*built);
  }();
  return tables;
}

std::expected<void, std::string> check_command(const PermissionTables& tables,
                                               std::string_view command, const CallOrigin& origin) {
  bool program_command = !command.starts_with(kPluginPrefix);
  // Without an app manifest, local pages may call the program's own commands freely. From any
  // other page the call goes on to the tables, where no grant matches it, and is refused.
  if (program_command && origin.local_page && !tables.resolved.has_app_manifest) return {};
  // Channel data only ever goes to the program's own pages, which opened the channels.
  if (command == kChannelFetchCommand && origin.local_page) return {};
  // Denials are looked up first: a command that one permission allows and another denies carries
  // the same grant in both tables and is refused. A command in neither table is refused as well.
  if (!any_grant_matches(tables.resolved.denied, command, origin) &&
      any_grant_matches(tables.resolved.allowed, command, origin)) {
    return {};
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
}

std::expected<void, std::string> check_command(std::string_view command, const CallOrigin& origin) {
  return check_command(permission_tables(), command, origin);
}

}  // namespace pelko::config
