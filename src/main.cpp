#include "lib.hpp"
#include "shell/desktop_launch.hpp"
#include "shell/devserver.hpp"
#include "shell/invoke.hpp"

// The composition root: the one place that picks a shell for each front end.
int main(int argc, char** argv) {
  return velmora::run(argc, argv,
                      {.headless = velmora::run_invoke,
                       .dev_server = velmora::run_dev_server,
                       .desktop = velmora::launch_desktop});
}
