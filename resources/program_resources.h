// The resources the program carries: the package descriptor ("DESC",
// "IDR_DESC") and the firmware archives ("FIRM", "IDR_FIRMWARE-128.1.1.5"
// and "IDR_FIRMWARE-129.1.1.5").
#pragma once

// Makes them the resources of the program's own module (module null).
void InstallProgramResources();
