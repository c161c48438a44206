#include "activation.hpp"

#include "git.hpp"
#include "rules.hpp"
#include "writer_lock.hpp"

namespace velmora {

UpdateResult activate_profile(const UpdateProfileInput& input) {
  auto lock = acquire_writer_lock();
  if (!lock) return UpdateResult::failed(lock.error());
  return activate_and_resync(input, resync_after_activation);
}

}  // namespace velmora
