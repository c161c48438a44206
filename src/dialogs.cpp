#include "dialogs.hpp"

#include "git.hpp"

#include <future>
#include <memory>
#include <system_error>

#include "base/paths.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

DialogAnswer ask_file_dialog(Shell& shell, const FileDialog& dialog) {
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  auto chosen = promise->get_future();
  shell.show_file_dialog(dialog, [promise](DialogAnswer answer) {
    try {
      promise->set_value(std::move(answer));
    } catch (const std::future_error&) {
      // A second answer from a misbehaving shell: the first one stands.
    }
  });
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the shell dropped the request: nobody will ever answer
  }
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> select_directory(App& app) {
  auto chosen = ask_file_dialog(app.shell, {.kind = FileDialog::Kind::ChooseFolder, .title = "Select Folder"});
  if (!chosen) return std::nullopt;
  // Kept as the user reads it ("~/work"); the folder rules expand it.
  return home_relative(path_text(*chosen));
}

std::optional<std::string> select_ssh_key_file(App& app) {
  FileDialog dialog{.kind = FileDialog::Kind::OpenFile, .title = "Select SSH Key File"};
  if (auto home = home_dir()) {
    std::error_code ec;
    if (fs::is_directory(*home / ".ssh", ec)) dialog.start_folder = *home / ".ssh";
  }
  auto chosen = ask_file_dialog(app.shell, dialog);
  if (!chosen) return std::nullopt;
  return path_text(*chosen);
}

}  // namespace velmora
