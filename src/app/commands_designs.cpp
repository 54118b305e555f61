#include "app/commands.h"

#include "app/app.h"
#include "designs/design_commands.h"
#include "designs/documents.h"
#include "designs/ux_embed.h"
#include "pelko/workspace.h"

namespace pelko::app::commands {

namespace {

const designs::ToolCaller& tools() {
  static const designs::ToolCaller caller = designs::cloud_tools();
  return caller;
}

// The window's child views when the setup step gave some; none before setup or in pelko-ipc.
designs::EmbedPorts embed_ports(Invocation& inv) {
  auto app = inv.shell.state().get<App>();
  return designs::live_embed_ports(app ? app->child_views : nullptr, &inv.shell);
}

}  // namespace

Reply docs_workspace(Invocation&) {
  auto slug = cloud::workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  return reply(Json(*slug));
}

Reply docs_spaces(Invocation& inv) {
  return from(designs::fetch_doc_spaces(tools(), inv.args.text("workspace")));
}

Reply docs_tree(Invocation& inv) {
  return from(designs::docs_tree(tools(), inv.args.text("workspace"), inv.args.text("space")));
}

Reply docs_read(Invocation& inv) {
  return from(designs::docs_read(tools(), inv.args.text("workspace"), inv.args.text("id")));
}

Reply docs_versions(Invocation& inv) {
  return from(designs::docs_versions(tools(), inv.args.text("workspace"), inv.args.text("id")));
}

Reply docs_restore(Invocation& inv) {
  return from(designs::docs_restore(tools(), inv.args.text("workspace"), inv.args.text("id"),
                                    inv.args.whole("version")));
}

Reply page_version_text(Invocation& inv) {
  return from(designs::page_version_text(tools(), inv.args.text("kind"), inv.args.text("workspace"),
                                         inv.args.text("id"), inv.args.whole("version")));
}

Reply ux_tree(Invocation& inv) {
  return from(designs::ux_tree(tools(), inv.args.text("workspace")));
}

Reply ux_read(Invocation& inv) {
  return from(designs::ux_read(tools(), inv.args.text("workspace"), inv.args.text("id")));
}

Reply ux_design(Invocation& inv) {
  return from(designs::ux_design(tools(), inv.args.text("workspace"), inv.args.text("design")));
}

Reply ux_frame(Invocation& inv) {
  return from(designs::ux_frame(tools(), inv.args.text("workspace"), inv.args.text("design"),
                                inv.args.text("shape")));
}

Reply ux_shapes(Invocation& inv) {
  return from(designs::ux_shapes(tools(), inv.args.text("workspace"), inv.args.text("design"),
                                 inv.args.text("frame")));
}

Reply ux_versions(Invocation& inv) {
  return from(designs::ux_versions(tools(), inv.args.text("workspace"), inv.args.text("design")));
}

Reply ux_version_frames(Invocation& inv) {
  return from(designs::ux_version_frames(tools(), inv.args.text("workspace"),
                                         inv.args.text("design"), inv.args.whole("number"),
                                         inv.args.texts("frames")));
}

Reply ux_undo(Invocation& inv) {
  return from(designs::ux_undo(tools(), inv.args.text("workspace"), inv.args.text("design"),
                               inv.args.text("frame"), inv.args.json("before")));
}

Reply ux_undo_revision(Invocation& inv) {
  return from(designs::ux_undo_revision(tools(), inv.args.text("workspace"),
                                        inv.args.text("design"), inv.args.text("frame")));
}

Reply ux_undo_version(Invocation& inv) {
  return from(designs::ux_undo_version(tools(), inv.args.text("workspace"), inv.args.text("design"),
                                       inv.args.whole("number"), inv.args.texts("frames")));
}

Reply ux_comments(Invocation& inv) {
  return from(designs::ux_comments(tools(), inv.args.text("workspace"), inv.args.text("id")));
}

Reply ux_comment(Invocation& inv) {
  return from(designs::ux_comment(tools(), inv.args.text("workspace"), inv.args.text("id"),
                                  inv.args.text("body"), inv.args.optional_text("selector"),
                                  inv.args.text("agent")));
}

Reply ux_apply(Invocation& inv) {
  return from(designs::ux_apply(tools(), inv.args.text("workspace"), inv.args.text("design"),
                                inv.args.text("agent"), inv.args.json("operations")));
}

Reply pelko_presence(Invocation& inv) {
  return from(designs::pelko_presence(tools(), inv.args.text("workspace"), inv.args.text("id"),
                                      inv.args.text("kind")));
}

Reply ux_embed_open(Invocation& inv) {
  auto bounds = parse_bounds(inv.args.json("bounds"));
  if (!bounds) return std::unexpected(bounds.error());
  return from(designs::ux_embed_open(embed_ports(inv), inv.args.text("instance"),
                                     inv.args.text("workspace"), inv.args.text("design"), *bounds));
}

Reply ux_embed_resize(Invocation& inv) {
  auto bounds = parse_bounds(inv.args.json("bounds"));
  if (!bounds) return std::unexpected(bounds.error());
  return from(designs::ux_embed_resize(embed_ports(inv), inv.args.text("instance"), *bounds));
}

Reply ux_embed_visible(Invocation& inv) {
  return from(designs::ux_embed_visible(embed_ports(inv), inv.args.text("instance"),
                                        inv.args.flag("visible")));
}

Reply ux_embed_close(Invocation& inv) {
  return from(designs::ux_embed_close(embed_ports(inv), inv.args.text("instance")));
}

Reply marketing_campaigns(Invocation& inv) {
  return from(designs::marketing_campaigns(tools(), inv.args.text("workspace")));
}

Reply marketing_creatives(Invocation& inv) {
  return from(
      designs::marketing_creatives(tools(), inv.args.text("workspace"), inv.args.text("campaign")));
}

Reply marketing_restore(Invocation& inv) {
  return from(designs::marketing_restore(tools(), inv.args.text("workspace"), inv.args.text("id"),
                                         inv.args.whole("version")));
}

}  // namespace pelko::app::commands
