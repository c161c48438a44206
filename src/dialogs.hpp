// Native file and folder dialogs, awaited on a command's task: the pickers of the editor
// and the dialogs of import and export.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app.hpp"

namespace velmora {

// Shows a native dialog and waits for its one answer. A shell that drops the request
// without answering counts as a cancel.
DialogAnswer ask_file_dialog(Shell& shell, const FileDialog& dialog);

// A dialog's path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The chosen path, or nullopt when cancelled.
std::optional<std::string> select_directory(App& app);
std::optional<std::string> select_ssh_key_file(App& app);

}  // namespace velmora
