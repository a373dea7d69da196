/*
 * Carries calls from the page to the program's message handler and settles the page's promise with
 * the answer. on_message checks the page's address and the message's type, then wraps the reply in
 * a shared PendingReply. The handler may answer later and from another thread, because finish()
 * posts the WebKit work to the main loop. The first answer counts; if none came, dropping the last
 * reference rejects the promise.
 */
#include <atomic>
#include <functional>
#include <memory>

#include "corvane/desktop/command.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::shell::gtk {

namespace {

// The shell's own refusals travel like a command's errors: {"kind","message"} as the error text.
void reject(WebKitScriptMessageReply* reply, ErrorKind kind, std::string_view message) {
  webkit_script_message_reply_return_error_message(reply,
                                                   CommandReply::error_json(kind, message).c_str());
}

// Owns the WebKit side of one call. It may be finished and dropped on any thread; everything that
// touches WebKit runs on the main thread.
class PendingReply {
 public:
  // Takes references of its own, since the answer may come after on_message has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    // If finish() came first, exchange returns true, so the task below just releases the
    // references.
    bool answer = !done_.exchange(true);
    // The task gets copies of the pointers, as this object may be gone when it runs.
    auto* reply = reply_;
    auto* context = context_;
    post_to_main([reply, context, answer] {
      if (answer) reject(reply, ErrorKind::Other, "the call was dropped without a reply");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void finish(CommandReply answer) {
    // The atomic swap lets one caller through even when two threads finish at once; later answers
    // are dropped.
    if (done_.exchange(true)) return;
    const bool ok = answer.kind == CommandReply::Kind::Ok;
    std::string text = ok ? std::move(answer.text) : answer.error_json();
    // These extra references belong to the task, so it does not depend on running before the
    // destructor's one.
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    post_to_main([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // The result travels as JSON text: the page parses it far faster than a converted object.
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_bytes_unref(bytes);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> done_{false};
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  if (b.view == nullptr) return TRUE;
  const char* page = webkit_web_view_get_uri(b.view);
  if (page == nullptr || !is_app_url(page)) {
    reject(reply, ErrorKind::Permission, "calls are accepted from the app's own pages only");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reject(reply, ErrorKind::InvalidArgs, "invalid message: expected JSON text of {cmd, args}");
    return TRUE;
  }
  // From here on a handler that drops its callback unused still settles the call, through the
  // destructor.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  if (!b.handlers.on_message) {
    pending->finish(CommandReply::error(ErrorKind::Other, "no handler for calls"));
    return TRUE;
  }
  b.handlers.on_message(b.config.window.label, std::move(message),
                        [pending](CommandReply answer) { pending->finish(std::move(answer)); });
  return TRUE;
}

}  // namespace

void register_ipc(Backend& b) {
  // The name has to match the detail after "::" in the signal below; the null world is the page's
  // own script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(b.content, "ipc", nullptr);
  g_signal_connect(b.content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   &b);
}

}  // namespace corvane::desktop::shell::gtk
