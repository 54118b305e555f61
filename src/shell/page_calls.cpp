// The calls the pages post to the shell (see page_bridge.h) and the events and channel messages
// pushed back to them.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/json.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"
#include "shell/page_bridge.h"

namespace pelko::shell {

namespace {

// A page's pending reply and the script context its value is made in. Both belong to the main
// thread, so the last reference to them is let go of there wherever the call was answered.
struct PageReply {
  GObjectPtr<JSCContext> context;
  GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
};

// Takes its own references, so the reply can be answered after the signal handler has returned.
// The deleter uses the queue by reference, so the queue must outlive the last copy.
std::shared_ptr<PageReply> hold_reply(MainQueue& queue, JSCContext* context,
                                      WebKitScriptMessageReply* reply) {
  auto* held = new PageReply{GObjectPtr<JSCContext>::ref(context),
                             decltype(PageReply::reply)(webkit_script_message_reply_ref(reply))};
  return std::shared_ptr<PageReply>(held, [&queue](PageReply* last) {
    // A second shared_ptr takes the object over, because a std::function job must be copyable and
    // a unique_ptr capture is not. On the main thread it frees the object at the return.
    auto owned = std::shared_ptr<PageReply>(last);
    if (queue.on_main_thread()) return;
    // Once the loop has ended the queue refuses the job, which then lets go of it here.
    (void)queue.post([owned] {});
  });
}

// The text the page posted: a string as it is, anything else as its JSON text.
std::string posted_text(JSCValue* message) {
  if (!jsc_value_is_string(message)) return json_text_of(message);
  g_autofree char* text = jsc_value_to_string(message);
  return text ? text : "";
}

// Runs on the main thread and hands a good call to the delivery thread; the answer comes back
// through the main queue from whichever thread gives it. TRUE tells WebKit that the message is
// handled, even when the reply comes later or not at all.
gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
  auto* entry = static_cast<WebViewEntry*>(data);
  GtkShell::Impl* impl = entry->impl;
  MainQueue* queue = impl->queue.get();
  auto pending = hold_reply(*queue, jsc_value_get_context(message), reply);
  // The answer is posted even from the main thread: an event emitted earlier has posted its job
  // earlier, so it already waits in the view's pushes when the flush runs. The view is looked up
  // by label, since it may have gone by then; the flush then does nothing.
  auto answer_page = [impl, queue, pending, label = entry->label](host::Answer answer) {
    // Dropped with the queue once the loop has ended.
    (void)queue->post([impl, pending, label, envelope = reply_envelope(answer)] {
      // What was pushed before the answer reaches the page before it.
      impl->flush_pushes(label);
      auto value = GObjectPtr<JSCValue>::adopt(
          jsc_value_new_string(pending->context.get(), envelope.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    });
  };

  auto call = parse_page_call(posted_text(message));
  if (!call) {
    answer_page({false, call.error()});
    return TRUE;
  }
  if (!key_matches(impl->key, call->key)) {
    // The name is the page's, so it is quoted to keep the report on one line.
    std::fprintf(stderr, "A page's call of %s carried a wrong key and was dropped.\n",
                 dump(Json(call->command)).c_str());
    return TRUE;
  }
  // The context is taken now, on the main thread, because it reads the view's address; a later
  // navigation does not change what the handler sees.
  auto job = std::make_shared<host::Call>(
      host::Call{std::move(call->command), std::move(call->payload), impl->call_context(*entry),
                 host::Responder(std::move(answer_page))});
  impl->delivery->post([impl, job] { impl->deliver(std::move(*job)); });
  return TRUE;
}

}  // namespace

std::string json_text_of(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return "null";
  g_autofree char* json = jsc_value_to_json(value, 0);
  if (!json) return "null";
  return json;
}

void connect_page_calls(WebViewEntry& view) {
  view.content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      bridge_script(view.impl->key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(view.content.get(), script);
  webkit_user_content_manager_register_script_message_handler_with_reply(view.content.get(),
                                                                         kMessageHandler, nullptr);
  // The detail after :: must equal kMessageHandler, or calls posted under that name would not
  // arrive here. The entry is passed by address, so it must stay in place while the handler is
  // connected.
  g_signal_connect(view.content.get(), "script-message-with-reply-received::pelko",
                   G_CALLBACK(on_page_call), &view);
}

host::CallContext GtkShell::Impl::call_context(const WebViewEntry& view) const {
  // Null until the view has an address; such a view counts as not local.
  const char* uri = webkit_web_view_get_uri(view.view.get());
  return host::CallContext{view.label, view.window->label, uri && is_local_page(uri)};
}

void GtkShell::Impl::push(WebViewEntry& view, std::string message) {
  view.pushes->add(std::move(message));
}

void GtkShell::Impl::flush_pushes(std::string_view label) {
  for (auto& view : views) {
    if (view->label == label) view->pushes->flush();
  }
}

void GtkShell::Impl::deliver(host::Call call) {
  if (hand_to_handler(hooks.on_call, *self, call)) serve_plugin(std::move(call));
}

// Posts the script to the main loop; its result, a script error or an unknown label comes through
// the future. The completion callback needs the main loop too, so the main thread must not wait on
// the future. The body is a function's body: without a return the result is null.
std::future<std::expected<std::string, std::string>> GtkShell::run_script(
    std::string_view webview_label, std::string body) {
  using Result = std::expected<std::string, std::string>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  bool posted = impl_->queue->post([this, label = std::string(webview_label),
                                    body = std::move(body), promise] {
    WebViewEntry* view = impl_->find_view(label);
    if (!view) {
      promise->set_value(std::unexpected(fmt::format("There is no web view labelled {}.", label)));
      return;
    }
    view->pushes->flush();
    // The C callback gets one pointer, so a heap-held shared_ptr carries a reference to the
    // promise; owner takes it back and frees it on both ways out.
    auto* held = new std::shared_ptr<std::promise<Result>>(promise);
    webkit_web_view_call_async_javascript_function(
        view->view.get(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result>>> owner(
              static_cast<std::shared_ptr<std::promise<Result>>*>(data));
          GErrorOwner error;
          auto value =
              GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(source), result, error.out()));
          if (!value) {
            (*owner)->set_value(std::unexpected(std::string(error.message())));
            return;
          }
          (*owner)->set_value(json_text_of(value.get()));
        },
        held);
  });
  if (!posted) promise->set_value(std::unexpected(std::string(kWindowGone)));
  return future;
}

// The message is built once on the caller's thread, but the views belong to the main thread, so
// the job walks them. Success means queued: a view opened before the job runs gets the event too.
host::ShellResult GtkShell::emit(std::string_view event, std::string payload_json) {
  std::string message = event_message(event, payload_json);
  bool posted = impl_->queue->post([this, message = std::move(message)] {
    for (auto& view : impl_->views) impl_->push(*view, message);
  });
  if (!posted) return std::unexpected(std::string(kWindowGone));
  return {};
}

host::ShellResult GtkShell::emit_to(std::string_view label, std::string_view event,
                                    std::string payload_json) {
  std::string message = event_message(event, payload_json);
  // A label that names no view is no error: the loop pushes nothing, and the caller has already
  // been told of success.
  bool posted = impl_->queue->post([this, label = std::string(label), message] {
    for (auto& view : impl_->views) {
      if (view->label == label) impl_->push(*view, message);
    }
  });
  if (!posted) return std::unexpected(std::string(kWindowGone));
  return {};
}

host::ShellResult GtkShell::channel_send(const host::CallContext& owner, std::uint32_t channel_id,
                                         std::string message_json) {
  bool posted = impl_->queue->post(
      [this, label = owner.webview_label, channel_id, message = std::move(message_json)] {
        WebViewEntry* view = impl_->find_view(label);
        if (!view) return;
        // Indexes are given out on the main thread in the order the sends were posted, counted per
        // view and channel. A new channel starts at 0, so three sends on channel 7 carry 0, 1 and
        // 2.
        std::uint64_t index = view->next_channel_index[channel_id]++;
        impl_->push(*view, channel_message(channel_id, index, message));
      });
  if (!posted) return std::unexpected(std::string(kWindowGone));
  return {};
}

}  // namespace pelko::shell
