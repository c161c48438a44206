// The whole of one activation as the window, the tray and the terminal run it: the writer
// lock, the profile written into the global configuration, then the folder rules brought
// back in step. The caller holds AppState.busy.
#pragma once

#include "models.hpp"

namespace velmora {

UpdateResult activate_profile(const UpdateProfileInput& input);

}  // namespace velmora
