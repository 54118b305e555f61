#pragma once
// One command call from a page, and the responder that answers it exactly once.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json.h"

namespace pelko::host {

// The web view that made a call: its own label and the label of its window. `local_page` is false
// for a page that is not the program's own content (a site in an agent browser view).
struct CallContext {
  std::string webview_label = "main";
  std::string window_label = "main";
  bool local_page = true;
};

// The arguments of one call: JSON text, or raw bytes sent in place of JSON.
struct Payload {
  enum class Kind { json, bytes };
  Kind kind = Kind::json;
  std::string data;  // the JSON text, or the bytes

  static Payload json(std::string text) { return {Kind::json, std::move(text)}; }
  static Payload bytes(std::string raw) { return {Kind::bytes, std::move(raw)}; }
};

// One answer to a call. On success `value` is the result's JSON text; on failure it is the error
// sentence, which the shell hands to the page as a JSON string.
struct Answer {
  bool ok = true;
  std::string value;
};

// Answers one call exactly once. Movable, not copyable; safe to use from any thread. A responder
// dropped without an answer answers the call with kNoAnswer, so no page waits forever.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  static constexpr const char* kNoAnswer = "The command ended without an answer.";

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      finish_unanswered();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { finish_unanswered(); }

  // Success with a value already written as JSON text.
  void ok_json(std::string json_text) { send({true, std::move(json_text)}); }
  void ok(const Json& value) { ok_json(dump(value)); }
  void ok(const OJson& value) { ok_json(dump(value)); }
  void ok_null() { ok_json("null"); }
  void err(std::string sentence) { send({false, std::move(sentence)}); }

  // Whether this responder still has to answer.
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void send(Answer answer) {
    if (!sink_) return;
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(answer));
  }
  void finish_unanswered() {
    if (sink_) err(kNoAnswer);
  }

  Sink sink_;
};

// One command call as the shell delivers it.
struct Call {
  std::string command;
  Payload payload;
  CallContext origin;
  Responder responder;
};

// The answer to a call of a command that nothing serves: "Command {} not found".
inline std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace pelko::host
