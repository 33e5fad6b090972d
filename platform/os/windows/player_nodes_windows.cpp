// The player's names on Windows: none yet. A player is named there by its
// drive letter and serial number; --player by node and --all, which names
// each child's player by its node, refuse with what to do instead.
#include "platform/os/os_player_nodes.h"

namespace plat::os {

PlayerNodeNames HostPlayerNodes(const PlayerSighting&) { return {}; }

}  // namespace plat::os
