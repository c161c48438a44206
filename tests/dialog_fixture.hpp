// Commands that show native dialogs, answered through the headless shell.
#pragma once

#include "app.hpp"
#include "headless/shell.hpp"
#include "support.hpp"

namespace velmora::testing {

class DialogTest : public TempHome {
 protected:
  HeadlessShell shell;
  AppState state;
  // Must stay declared after shell and state: members are built in declaration order, and app
  // takes both.
  App app{shell, state};

  FileDialog only_dialog() {
    auto dialogs = shell.state().dialogs;
    EXPECT_EQ(dialogs.size(), 1u);
    // A failed EXPECT does not stop the method, so an empty list needs this fallback before back()
    // is called.
    return dialogs.empty() ? FileDialog{} : dialogs.back();
  }
  static bool is_json_filter(const std::vector<FileDialog::Filter>& filters) {
    return filters.size() == 1 && filters[0].name == "JSON" &&
           filters[0].extensions == std::vector<std::string>{"json"};
  }
};

}  // namespace velmora::testing
