#pragma once
// Commands of the designs, documents and marketing screens; each reads its arguments and runs
// one designs function against the cloud's MCP tools.
#include "app/dispatcher.h"

namespace pelko::app::commands {

Reply docs_workspace(Invocation& inv);
Reply docs_spaces(Invocation& inv);
Reply docs_tree(Invocation& inv);
Reply docs_read(Invocation& inv);
Reply docs_versions(Invocation& inv);
Reply docs_restore(Invocation& inv);
Reply page_version_text(Invocation& inv);

Reply ux_tree(Invocation& inv);
Reply ux_read(Invocation& inv);
Reply ux_design(Invocation& inv);
Reply ux_frame(Invocation& inv);
Reply ux_shapes(Invocation& inv);
Reply ux_versions(Invocation& inv);
Reply ux_version_frames(Invocation& inv);
Reply ux_undo(Invocation& inv);
Reply ux_undo_revision(Invocation& inv);
Reply ux_undo_version(Invocation& inv);
Reply ux_comments(Invocation& inv);
Reply ux_comment(Invocation& inv);
Reply ux_apply(Invocation& inv);
Reply pelko_presence(Invocation& inv);

// The embedded design editor, on the window's child views (absent in the headless harness).
Reply ux_embed_open(Invocation& inv);
Reply ux_embed_resize(Invocation& inv);
Reply ux_embed_visible(Invocation& inv);
Reply ux_embed_close(Invocation& inv);

Reply marketing_campaigns(Invocation& inv);
Reply marketing_creatives(Invocation& inv);
Reply marketing_restore(Invocation& inv);

}  // namespace pelko::app::commands
