#include "package/reaches_beside.h"
#include "engine/st_drive.h"
#include "platform/files.h"
