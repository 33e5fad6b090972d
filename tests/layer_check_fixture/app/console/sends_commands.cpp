#include "emulator/player_world.h"

#include "protocol/drive_commands.h"
#include "transport/st_scsi_nt.h"
