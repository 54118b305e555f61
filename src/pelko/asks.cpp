/*
 * Builds the paths and bodies of the ask calls and sends them with the key from the env file. The
 * calls share one route: load the sign-in, go through cloud_get or cloud_request, and let stripped
 * cut the error code off a refusal. Input checks and the workspace lookup come before the request,
 * so a failure there sends no ask.
 */
#include "pelko/asks.h"

#include "pelko/account.h"
#include "pelko/cloud_client.h"
#include "pelko/workspace.h"
#include "platform/text.h"

namespace pelko::cloud {

namespace {

std::expected<Json, std::string> stripped(CloudResult result) {
  if (!result) return std::unexpected(strip_error_code(result.error()));
  return std::move(*result);
}

// Only the id is encoded, as the action is a fixed word from the callers here: "a/b" with "answer"
// gives "/v1/asks/a%2Fb/answer".
std::string ask_path(std::string_view id, std::string_view action = {}) {
  std::string path = "/v1/asks/" + encode_path_segment(id);
  if (!action.empty()) path += "/" + std::string(action);
  return path;
}

}  // namespace

std::expected<Json, std::string> asks_for_me() {
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud_get(signed_in->env.lines, "/v1/asks?to=me&status=open", signed_in->key));
}

// The kind decides whether text is needed: a blank "question" is refused, while a blank
// "hand_back" passes with an empty answer. An unknown kind is refused whatever the answer holds.
std::expected<Json, std::string> ask_answer_body(std::string_view answer, std::string_view kind) {
  std::string_view trimmed = text::trim(answer);
  if (kind == "answer" || kind == "question") {
    if (trimmed.empty()) return std::unexpected(std::string(kWriteTheAnswer));
  } else if (kind != "hand_back") {
    return std::unexpected(std::string(kUnknownAskKind));
  }
  return Json{{"answer", trimmed}, {"kind", kind}};
}

std::expected<Json, std::string> ask_answer(std::string_view id, std::string_view answer,
                                            std::string_view kind) {
  auto body = ask_answer_body(answer, kind);
  if (!body) return std::unexpected(body.error());
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(
      cloud_request(signed_in->env.lines, ask_path(id, "answer"), signed_in->key, *body));
}

std::expected<Json, std::string> create_cloud_ask(Json ask) {
  auto slug = workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  // Replaces a "workspace" the caller may have set. The ask must be a JSON object, since a key is
  // set in it by name.
  ask["workspace"] = *slug;
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud_request(signed_in->env.lines, "/v1/asks", signed_in->key, ask));
}

std::expected<Json, std::string> get_cloud_ask(std::string_view id) {
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud_get(signed_in->env.lines, ask_path(id), signed_in->key));
}

std::expected<Json, std::string> ask_request(std::string_view id) {
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  // The empty object makes the body "{}"; a default Json would go out as null.
  return stripped(cloud_request(signed_in->env.lines, ask_path(id, "withdraw"), signed_in->key,
                                Json::object()));
}

}  // namespace pelko::cloud
