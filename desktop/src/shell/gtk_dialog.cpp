/*
 * Shows the platform's file chooser and hands the chosen paths to a callback. The call returns
 * once the dialog is shown; the answer comes later through the response signal, whose handler
 * releases both the dialog and the heap-allocated state that carried the callback.
 */
#include "shell/gtk_backend.hpp"

namespace corvane::desktop::shell::gtk {

namespace {

struct PickState {
  bool multiple;
  std::function<void(PickResult)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<PickState*>(data);
  PickResult result;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // GTK passes ownership of the list and of its strings, so each name is freed after the copy
    // and the list after the loop.
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // A cancel, or an accept without paths, leaves the result as it was default-constructed.
    if (!paths.empty()) result = std::move(paths);
  }
  // The callback is moved out first, so the state and the dialog are already released when it
  // runs.
  auto done = std::move(state->done);
  delete state;
  g_object_unref(dialog);
  done(std::move(result));
}

}  // namespace

void Backend::pick(const std::string&, const PickOptions& options,
                   std::function<void(PickResult)> done) {
  // Saving wins over choosing a folder when both are set.
  GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                  window != nullptr ? GTK_WINDOW(window) : nullptr, action,
                                  options.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // A save names one file, so a wish for several is dropped there.
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.default_path.empty())
    gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
  if (options.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.suggested_name.empty())
      gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions are given without the dot: "md" becomes the pattern "*.md".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                   (new PickState{options.multiple, std::move(done)}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace corvane::desktop::shell::gtk
