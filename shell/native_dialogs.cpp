// GTK dialogs shown on the main thread for commands waiting on worker
// threads, and the default handler started through GIO.
//
// A worker asks by queueing the dialog's construction on the main context
// and waiting on a future. The answer is settled exactly once: by the
// dialog's response, by the dialog being destroyed unanswered (a cancel), or
// by close() when the window ends.
#include "native_dialogs.h"

#include <gio/gio.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <variant>

#include "scripted_dialogs.h"

namespace desktop {
namespace {

// The answer a dialog gives: a path (panels) or OK (confirm box); or a
// failure.
struct Reply {
  bool accepted = false;
  std::string path;
  std::string failure;  // non-empty: the dialog did not answer
};

// One dialog in flight, shared by the waiting worker and the main thread.
struct Job {
  std::function<GtkWidget*(GtkWindow*)> build;  // main thread only
  std::promise<Reply> promise;
  std::once_flag settled;
  void settle(Reply r) {
    std::call_once(settled, [&] { promise.set_value(std::move(r)); });
  }
};

class GtkDialogs final : public NativeDialogs {
 public:
  explicit GtkDialogs(GtkWidget** parent) : parent_(parent) {}

  Result<std::optional<std::string>> save_file(const dialogs::SaveRequest& request) override {
    auto reply = ask([request](GtkWindow* parent) {
      GtkWidget* d = gtk_file_chooser_dialog_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                                 GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                 "_Save", GTK_RESPONSE_ACCEPT, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
      if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter->name.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + request.filter->extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
      }
      return d;
    });
    return path_answer(std::move(reply));
  }

  Result<std::optional<std::string>> choose_folder(const std::string& title) override {
    auto reply = ask([title](GtkWindow* parent) {
      return gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent,
                                         GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                                         "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    });
    return path_answer(std::move(reply));
  }

  Result<bool> confirm(const dialogs::ConfirmRequest& request) override {
    auto reply = ask([request](GtkWindow* parent) {
      GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL,
                                            "%s", request.message.c_str());
      if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(d), request.title.c_str());
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      return d;
    });
    if (!reply.failure.empty()) return fail(reply.failure);
    return reply.accepted;
  }

  Status open_with_default(const std::string& path) override { return open_with_default_handler(path); }

  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const auto& job : pending_) job->settle({false, {}, kWindowClosed});
  }

 private:
  static Result<std::optional<std::string>> path_answer(Reply reply) {
    if (!reply.failure.empty()) return fail(reply.failure);
    if (!reply.accepted) return std::optional<std::string>();
    return std::optional<std::string>(std::move(reply.path));
  }

  struct Shown {
    GtkDialogs* self;
    std::shared_ptr<Job> job;
  };

  // Shows the dialog `build` makes on the main thread and waits for its answer.
  Reply ask(std::function<GtkWidget*(GtkWindow*)> build) {
    auto job = std::make_shared<Job>();
    job->build = std::move(build);
    std::future<Reply> answer = job->promise.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return {false, {}, kWindowClosed};
      pending_.insert(job);
    }
    g_main_context_invoke(nullptr, show, new Shown{this, job});
    Reply reply = answer.get();
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(job);
    return reply;
  }

  static gboolean show(gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    GtkWidget* owner = *shown->self->parent_;
    GtkWidget* d = shown->job->build(owner ? GTK_WINDOW(owner) : nullptr);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
    g_signal_connect(d, "response", G_CALLBACK(on_response), shown);
    // Destroyed without an answer (the window went away): a cancel.
    g_signal_connect_swapped(d, "destroy", G_CALLBACK(+[](gpointer p) {
                               auto* s = static_cast<Shown*>(p);
                               s->job->settle({});
                               delete s;
                             }),
                             shown);
    gtk_widget_show(d);
    return G_SOURCE_REMOVE;
  }

  static void on_response(GtkDialog* d, gint response, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    Reply reply;
    reply.accepted = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
    if (reply.accepted && GTK_IS_FILE_CHOOSER(d)) {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      if (name) {
        reply.path = name;
        g_free(name);
      } else {
        reply.accepted = false;  // a place with no local path: nothing chosen that can be written
      }
    }
    shown->job->settle(std::move(reply));
    gtk_widget_destroy(GTK_WIDGET(d));  // frees `shown` through "destroy"
  }

  GtkWidget** parent_;
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<Job>> pending_;
};

// The scripted dialogs behind the interface the window expects; close() has
// nothing to release, since a scripted dialog never waits.
class ScriptedWindowDialogs final : public NativeDialogs {
 public:
  explicit ScriptedWindowDialogs(std::unique_ptr<dialogs::ScriptedDialogs> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> save_file(const dialogs::SaveRequest& r) override { return inner_->save_file(r); }
  Result<std::optional<std::string>> choose_folder(const std::string& t) override { return inner_->choose_folder(t); }
  Result<bool> confirm(const dialogs::ConfirmRequest& r) override { return inner_->confirm(r); }
  Status open_with_default(const std::string& path) override { return inner_->open_with_default(path); }
  void close() override {}

 private:
  std::unique_ptr<dialogs::ScriptedDialogs> inner_;
};

}  // namespace

std::unique_ptr<NativeDialogs> gtk_dialogs(GtkWidget** parent) { return std::make_unique<GtkDialogs>(parent); }

Result<std::unique_ptr<NativeDialogs>> window_dialogs(bool automation, GtkWidget** parent) {
  if (!automation) return gtk_dialogs(parent);
  const char* script = std::getenv("TIDEWELL_DIALOG_SCRIPT");
  const char* log = std::getenv("TIDEWELL_DIALOG_LOG");
  auto scripted = dialogs::ScriptedDialogs::from_script(script && *script ? script : "[]", log ? log : "",
                                                        open_with_default_handler);
  if (!scripted) return scripted.failure();
  return std::unique_ptr<NativeDialogs>(new ScriptedWindowDialogs(std::move(scripted).value()));
}

Status open_with_default_handler(const std::string& path) {
  if (path.empty() || path[0] != '/') return fail("not an absolute path: " + path);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(message);
  }
  const gboolean started = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!started) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

}  // namespace desktop
