// The whole operating-system interface of the program, in one include.
#pragma once

#include "platform/aspi.h"
#include "platform/autoplay.h"
#include "platform/com.h"
#include "platform/device_change.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/services.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "platform/version.h"
#include "platform/vwin32.h"
#include "platform/win_types.h"
