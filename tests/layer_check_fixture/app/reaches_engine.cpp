#include "app/st_updater_app.h"
#include "updater/restore_session.h"
#include "engine/st_usb_msc_dev.h"
