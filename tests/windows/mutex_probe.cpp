// Asks for a named mutex from a process of its own, as a second start of the
// program would: exits 0 when the name is taken already, 1 when this process
// could claim it (the claim ends with the process), 2 when it could not ask.
#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const plat::HANDLE mutex = plat::CreateMutexW(nullptr, plat::FALSE, plat::Utf8ToWide(argv[1]).c_str());
  if (mutex == nullptr) return 2;
  return plat::GetLastError() == plat::ERROR_ALREADY_EXISTS ? 0 : 1;
}
