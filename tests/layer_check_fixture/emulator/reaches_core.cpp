#include "core/st_base.h"
#include "platform/device.h"
#include "emulator/emulated_player.h"
