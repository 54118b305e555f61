#pragma once
// Key presses through the X server, as a keyboard would send them (shell/xtest_input.h), so the
// whole path X -> GTK -> web engine -> page is measured. The pointer is moved into the window
// first: without a window manager the keyboard focus follows the pointer.
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_tree.h"
#include "shell/xtest_input.h"

namespace pelko::bench {

using X11Keys = testing::XTestInput;

// The page side of one echo: waits for the next input event of the focused text field and answers
// after the frame that shows it. The body of an async function.
inline constexpr const char* kAwaitEchoScript = R"js(
const field = document.activeElement;
if (!field || !("value" in field)) return "no focused text field";
return await new Promise((resolve) => {
  const timer = setTimeout(() => resolve("timeout"), 5000);
  field.addEventListener("input", () => requestAnimationFrame(() => {
    clearTimeout(timer);
    resolve("echo");
  }), { once: true });
});
)js";

// The same, answering once the frame that shows the echo has been laid out and painted: a task
// queued from the frame's callback runs after the rest of that frame's rendering.
inline constexpr const char* kAwaitDrawnEchoScript = R"js(
const field = document.activeElement;
if (!field || !("value" in field)) return "no focused text field";
return await new Promise((resolve) => {
  const timer = setTimeout(() => resolve("timeout"), 5000);
  field.addEventListener("input", () => requestAnimationFrame(() => setTimeout(() => {
    clearTimeout(timer);
    resolve("echo");
  }, 0)), { once: true });
});
)js";

inline std::string answer_text(std::string text) {
  return text;
}
inline std::string answer_text(const std::expected<std::string, std::string>& answer) {
  return answer ? *answer : "error: " + answer.error();
}

// The page side of a text-size step: waits for the relayout the new zoom brings (the viewport's
// CSS size changes) and answers after the frame that shows it.
inline constexpr const char* kAwaitRelayoutScript = R"js(
return await new Promise((resolve) => {
  const timer = setTimeout(() => resolve("timeout"), 5000);
  window.addEventListener("resize", () => requestAnimationFrame(() => {
    clearTimeout(timer);
    resolve("echo");
  }), { once: true });
});
)js";

// Times `count` key presses from the press to the page's answer, in milliseconds. `await_echo`
// starts a script like kAwaitEchoScript in the page and gives a future of its answer (text, or
// text or error); `press(i)` sends the i-th key.
template <class AwaitEcho, class Press>
std::vector<double> time_answers(int count, AwaitEcho await_echo, Press press) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    auto answer = await_echo();
    // Pacing of the input: the script reaches the page and sets up its listener before the key
    // goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    long long sent = monotonic_ns();
    press(i);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "key %d: the page did not answer\n", i + 1);
      return {};
    }
    std::string text = answer_text(answer.get());
    if (text != "\"echo\"" && text != "echo") {
      std::fprintf(stderr, "key %d: the page answered %s\n", i + 1, text.c_str());
      return {};
    }
    out.push_back(static_cast<double>(monotonic_ns() - sent) / 1e6);
  }
  return out;
}

// Times `count` presses of "a" into the focused text field.
template <class AwaitEcho>
std::vector<double> time_echoes(X11Keys& keys, int count, AwaitEcho await_echo) {
  return time_answers(count, await_echo, [&](int) { keys.tap(XK_a); });
}

}  // namespace pelko::bench
