// Native file dialogs (GtkFileChooserNative, which goes through the desktop portal when
// there is one).
#include <gtk/gtk.h>

#include "gtk/shell.hpp"

namespace velmora {

namespace fs = std::filesystem;

// Shows an open, save or folder dialog without blocking and passes the outcome to the caller's
// callback. show_file_dialog builds the dialog on the main thread and connects the response
// handler, which runs once the user answers. In between, no scope owns the dialog's reference or
// the heap-held callback; the handler takes both back and frees them on return. An accepted choice
// arrives as a path, anything else as an empty answer.
struct GtkShell::DialogCallbacks {
  static void response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Both were handed to this callback when the dialog was shown; it is their last user.
    g_autoptr(GtkFileChooserNative) owned = GTK_FILE_CHOOSER_NATIVE(dialog);
    std::unique_ptr<std::function<void(DialogAnswer)>> done(static_cast<std::function<void(DialogAnswer)>*>(data));
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
      // Null when the choice has no local path; the answer then stays empty, as after a cancel.
      if (g_autofree gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) answer = fs::path(file);
    }
    (*done)(std::move(answer));
  }
};

void GtkShell::show_file_dialog(const FileDialog& request, std::function<void(DialogAnswer)> done) {
  if (loop_over_) return done(std::nullopt);
  // The request is copied because a queued job can outlive the caller's reference; mutable lets
  // done be moved out below.
  on_main([this, request, done = std::move(done)]() mutable {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    switch (request.kind) {
      case FileDialog::Kind::ChooseFolder:
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
        break;
      case FileDialog::Kind::SaveFile:
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
        break;
      case FileDialog::Kind::OpenFile: break;
    }
    GtkWindow* parent = window_ && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Patterns match case-sensitively in GTK 3.
        std::string lower = "*." + ext, upper = lower;
        // "png" gives "*.png" and "*.PNG"; an extension without lower-case letters, such as "7",
        // gives equal strings and adds one pattern.
        for (auto& ch : upper) ch = g_ascii_toupper(ch);
        gtk_file_filter_add_pattern(filter, lower.c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    if (request.kind == FileDialog::Kind::SaveFile) {
      // Off by default in GTK 3, which would then accept an existing file's name without asking.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.preset_name.empty()) gtk_file_chooser_set_current_name(chooser, request.preset_name.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(DialogCallbacks::response),
                     new std::function<void(DialogAnswer)>(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace velmora
