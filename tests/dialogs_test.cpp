/*
 * Runs the folder and key file pickers against the headless shell, which records each dialog and
 * hands back queued answers. A test queues an answer before the call that uses it, then checks the
 * returned text and the recorded dialog's kind, title, filters and start folder.
 */
#include "dialogs.hpp"

#include <gtest/gtest.h>

#include "dialog_fixture.hpp"

namespace velmora {
namespace {

using testing::TempHome;
using testing::message_of;
namespace fs = std::filesystem;
using testing::DialogTest;


using PickerTest = DialogTest;

TEST_F(PickerTest, SelectDirectory) {
  // With no answer queued the picker returns nullopt, yet the dialog is still recorded.
  EXPECT_EQ(select_directory(app), std::nullopt);
  auto d = only_dialog();
  EXPECT_EQ(d.kind, FileDialog::Kind::ChooseFolder);
  EXPECT_EQ(d.title, "Select Folder");
  EXPECT_FALSE(d.start_folder);
  EXPECT_TRUE(d.filters.empty());

  shell.queue_dialog_answer(fs::path("/srv/x/../code/"));
  EXPECT_EQ(select_directory(app), "/srv/x/../code/");  // exactly as the dialog gave it
  // A lone 0xE9 byte is not valid UTF-8, so it comes back as U+FFFD, the bytes EF BF BD.
  shell.queue_dialog_answer(fs::path("/srv/caf\xe9"));
  EXPECT_EQ(select_directory(app), "/srv/caf\xEF\xBF\xBD");
  shell.queue_dialog_answer(home / "work");
  EXPECT_EQ(select_directory(app), "~/work");  // as the rows show it
}

TEST_F(PickerTest, SelectSshKeyFileStartsInDotSshOnlyWhenItIsAFolder) {
  EXPECT_EQ(select_ssh_key_file(app), std::nullopt);  // no ~/.ssh yet
  write_file(home / ".ssh", "a file, not a folder");
  shell.queue_dialog_answer(home / "key");
  // The key path stays absolute, whereas select_directory shortens the home folder to "~".
  EXPECT_EQ(select_ssh_key_file(app), (home / "key").string());
  fs::remove(home / ".ssh");
  fs::create_directories(home / ".ssh");
  EXPECT_EQ(select_ssh_key_file(app), std::nullopt);

  auto dialogs = shell.state().dialogs;
  ASSERT_EQ(dialogs.size(), 3u);
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.kind, FileDialog::Kind::OpenFile);
    EXPECT_EQ(d.title, "Select SSH Key File");
    EXPECT_TRUE(d.filters.empty());
  }
  EXPECT_FALSE(dialogs[0].start_folder);
  EXPECT_FALSE(dialogs[1].start_folder);
  EXPECT_EQ(dialogs[2].start_folder, home / ".ssh");
}

}  // namespace
}  // namespace velmora
