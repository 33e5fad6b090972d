#include "platform/files.h"

#include <string>
// #include "app/st_updater_app.h" is only a comment
