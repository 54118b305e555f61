/*
 * Connects the page's document, design and marketing commands to the designs functions. A handler
 * reads its named arguments, passes them on with the shared tool caller and lets `from` turn the
 * result or error into the reply. Commands that take only texts go through `with_texts`; those
 * with numbers, lists or JSON records spell out their call. The embedded editor's commands take
 * ports built from the window's child views instead of the tool caller.
 */
#include "app/commands.h"

#include "app/app.h"
#include "designs/design_commands.h"
#include "designs/documents.h"
#include "designs/ux_embed.h"
#include "pelko/workspace.h"

namespace pelko::app::commands {

namespace {

// Built on first use and kept for the life of the program, so the returned reference stays valid
// and every command shares one caller.
const designs::ToolCaller& tools() {
  static const designs::ToolCaller caller = designs::cloud_tools();
  return caller;
}

// `command` called with the cloud's tools and the call's texts named `names`, in order.
template <typename Command, typename... Names>
Reply with_texts(Invocation& inv, Command command, Names... names) {
  // The pack expands to one text per name: "workspace", "space" becomes `command(tools(),
  // text("workspace"), text("space"))`. The names must follow the function's parameter order; as
  // all are texts, the compiler can't notice a swap.
  return from(command(tools(), inv.args.text(names)...));
}

// The window's child views when the setup step gave some; none before setup or in pelko-ipc.
designs::EmbedPorts embed_ports(Invocation& inv) {
  // Looked up afresh for each command, so child views supplied by a later setup step are seen by
  // the next call.
  auto app = inv.shell.state().get<App>();
  return designs::live_embed_ports(app ? app->child_views : nullptr, &inv.shell);
}

}  // namespace

// The slug comes from the account, not from an argument; the cloud commands below expect the page
// to send a workspace with each call.
Reply docs_workspace(Invocation&) {
  auto slug = cloud::workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  return reply(Json(*slug));
}

Reply docs_spaces(Invocation& inv) {
  return with_texts(inv, designs::fetch_doc_spaces, "workspace");
}

Reply docs_tree(Invocation& inv) {
  return with_texts(inv, designs::docs_tree, "workspace", "space");
}

Reply docs_read(Invocation& inv) {
  return with_texts(inv, designs::docs_read, "workspace", "id");
}

Reply docs_versions(Invocation& inv) {
  return with_texts(inv, designs::docs_versions, "workspace", "id");
}

Reply docs_restore(Invocation& inv) {
  return from(designs::docs_restore(tools(), inv.args.text("workspace"), inv.args.text("id"),
                                    inv.args.whole("version")));
}

Reply page_version_text(Invocation& inv) {
  // Here `kind` comes before the workspace, unlike in `pelko_presence`, where it is last.
  return from(designs::page_version_text(tools(), inv.args.text("kind"), inv.args.text("workspace"),
                                         inv.args.text("id"), inv.args.whole("version")));
}

Reply ux_tree(Invocation& inv) {
  return with_texts(inv, designs::ux_tree, "workspace");
}

Reply ux_read(Invocation& inv) {
  return with_texts(inv, designs::ux_read, "workspace", "id");
}

Reply ux_design(Invocation& inv) {
  return with_texts(inv, designs::ux_design, "workspace", "design");
}

Reply ux_frame(Invocation& inv) {
  return with_texts(inv, designs::ux_frame, "workspace", "design", "shape");
}

Reply ux_shapes(Invocation& inv) {
  return with_texts(inv, designs::ux_shapes, "workspace", "design", "frame");
}

Reply ux_versions(Invocation& inv) {
  return with_texts(inv, designs::ux_versions, "workspace", "design");
}

Reply ux_version_frames(Invocation& inv) {
  // Takes the same four arguments as `ux_undo_version`: a version number and the list of frames it
  // concerns.
  return from(designs::ux_version_frames(tools(), inv.args.text("workspace"),
                                         inv.args.text("design"), inv.args.whole("number"),
                                         inv.args.texts("frames")));
}

Reply ux_undo(Invocation& inv) {
  // `before` is handed on as raw JSON; its shape is not examined here.
  return from(designs::ux_undo(tools(), inv.args.text("workspace"), inv.args.text("design"),
                               inv.args.text("frame"), inv.args.json("before")));
}

Reply ux_undo_revision(Invocation& inv) {
  // Unlike `ux_undo`, this sends no earlier content, only the names of the design and frame.
  return with_texts(inv, designs::ux_undo_revision, "workspace", "design", "frame");
}

Reply ux_undo_version(Invocation& inv) {
  return from(designs::ux_undo_version(tools(), inv.args.text("workspace"), inv.args.text("design"),
                                       inv.args.whole("number"), inv.args.texts("frames")));
}

Reply ux_comments(Invocation& inv) {
  return with_texts(inv, designs::ux_comments, "workspace", "id");
}

Reply ux_comment(Invocation& inv) {
  // The selector stays optional on its way through, so a comment without one remains distinct from
  // one with an empty selector.
  return from(designs::ux_comment(tools(), inv.args.text("workspace"), inv.args.text("id"),
                                  inv.args.text("body"), inv.args.optional_text("selector"),
                                  inv.args.text("agent")));
}

Reply ux_apply(Invocation& inv) {
  // The operations travel as one JSON value, so their order is kept as the page sent it.
  return from(designs::ux_apply(tools(), inv.args.text("workspace"), inv.args.text("design"),
                                inv.args.text("agent"), inv.args.json("operations")));
}

Reply pelko_presence(Invocation& inv) {
  return with_texts(inv, designs::pelko_presence, "workspace", "id", "kind");
}

Reply ux_embed_open(Invocation& inv) {
  // A bad bounds record ends the command before the child views are looked up.
  auto bounds = parse_bounds(inv.args.json("bounds"));
  if (!bounds) return std::unexpected(bounds.error());
  // `instance` is the handle for what follows: resizing, showing and closing pass it alone,
  // without workspace or design, so the page must keep using the same text.
  return from(designs::ux_embed_open(embed_ports(inv), inv.args.text("instance"),
                                     inv.args.text("workspace"), inv.args.text("design"), *bounds));
}

Reply ux_embed_resize(Invocation& inv) {
  auto bounds = parse_bounds(inv.args.json("bounds"));
  if (!bounds) return std::unexpected(bounds.error());
  return from(designs::ux_embed_resize(embed_ports(inv), inv.args.text("instance"), *bounds));
}

Reply ux_embed_visible(Invocation& inv) {
  // Changes visibility only; ending the editor is left to `ux_embed_close`.
  return from(designs::ux_embed_visible(embed_ports(inv), inv.args.text("instance"),
                                        inv.args.flag("visible")));
}

Reply ux_embed_close(Invocation& inv) {
  return from(designs::ux_embed_close(embed_ports(inv), inv.args.text("instance")));
}

Reply marketing_campaigns(Invocation& inv) {
  return with_texts(inv, designs::marketing_campaigns, "workspace");
}

Reply marketing_creatives(Invocation& inv) {
  return with_texts(inv, designs::marketing_creatives, "workspace", "campaign");
}

Reply marketing_restore(Invocation& inv) {
  // Has the same arguments as `docs_restore` but goes to the marketing function, so an id must be
  // sent to the command of its own kind.
  return from(designs::marketing_restore(tools(), inv.args.text("workspace"), inv.args.text("id"),
                                         inv.args.whole("version")));
}

}  // namespace pelko::app::commands
