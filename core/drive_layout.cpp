/*
 * Constant data in the field order of DriveLayoutRecord. Each system image that fills two rows
 * repeats its name, description and sizes there, so the tag alone tells them apart.
 */
#include "core/drive_layout.h"

const DriveLayoutRecord kDriveLayoutTable[kDriveLayoutCount] = {
    {"", L"", 0, 0x0A, 0, 0},
    {"bootmanager.sb", L"Boot Manager", 1, 0x50, 1, 2560},
    {"usbmsc.sb", L"USB Mass Storage", 1, 0x01, 1, 51200},
    {"usbmsc.sb", L"USB Mass Storage", 1, 0x11, 1, 51200},
    {"stmpsys.sb", L"Player", 1, 0x00, 1, 25600},
    {"stmpsys.sb", L"Player", 1, 0x10, 1, 25600},
    {"resource.bin", L"Resource Manager", 1, 0x02, 1, 92160},
    {"resource.bin", L"Resource Manager", 1, 0x12, 1, 92160},
    {"extra.bin", L"Extra", 1, 0x03, 0, 0},
    {"extra.bin", L"Extra", 1, 0x13, 0, 0},
};
