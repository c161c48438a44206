// The programs behind `velmora`, laid out as a build folder and as an installed prefix: the
// window finds its `velmora`, so the login item and a restart start the user's command.
#include "programs/launch.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

class Launch : public TempHome {
 protected:
  fs::path program(const fs::path& p) {
    write_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
};

TEST_F(Launch, BuildFolderAndInstalledPrefix) {
  fs::path build = root / "build";
  program(build / "velmora");
  program(build / "velmora-desktop");
  EXPECT_EQ(program_beside(build / "velmora", kDesktopProgram), build / "velmora-desktop");
  EXPECT_EQ(launcher_for(build / "velmora-desktop"), build / "velmora");
  EXPECT_EQ(program_beside(build / "velmora", kDevServerProgram), std::nullopt);

  fs::path prefix = root / "usr";
  program(prefix / "bin" / "velmora");
  program(prefix / "lib" / "velmora" / "velmora-desktop");
  EXPECT_EQ(program_beside(prefix / "bin" / "velmora", kDesktopProgram), prefix / "lib" / "velmora" / "velmora-desktop");
  EXPECT_EQ(launcher_for(prefix / "lib" / "velmora" / "velmora-desktop"), prefix / "bin" / "velmora");

  // Not executable: not a program.
  fs::permissions(prefix / "bin" / "velmora", fs::perms::owner_read);
  EXPECT_EQ(launcher_for(prefix / "lib" / "velmora" / "velmora-desktop"), std::nullopt);
}

}  // namespace
}  // namespace velmora
