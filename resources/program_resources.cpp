/*
 * Hands the embedded resource bytes to the platform layer, taking their size as the distance
 * between the two symbols.
 */
#include "resources/program_resources.h"

#include "platform/resources.h"

extern "C" const unsigned char kivo_program_resources[];
extern "C" const unsigned char kivo_program_resources_end[];

void InstallProgramResources() {
  plat::SetModuleResources(nullptr, kivo_program_resources,
                           static_cast<std::size_t>(kivo_program_resources_end - kivo_program_resources));
}
