#include "engine/st_reaches_up.h"

#include <vector>
#include "updater/st_updater.h"
#include "core/st_base.h"
