#include "cli/front_door.hpp"
#include "desktop/instance_socket.hpp"
#include "headless/invoke.hpp"
#include "programs/launch.hpp"
#include "programs/self_update.hpp"

// The composition root: the one place that picks a shell for each front end.
int main(int argc, char** argv) {
  return velmora::run(argc, argv,
                      {.headless = velmora::run_invoke,
                       .dev_server = velmora::launch_dev_server,
                       .desktop = velmora::launch_desktop,
                       .announce_activation = velmora::announce_activation,
                       .recover_update = velmora::recover_self_update});
}
