/*
 * Takes the lock through a local file handle and moves it into the member only once everything has
 * succeeded, so Held stays false after a refusal. Each refusal writes its reason through error,
 * which must not be null. When another process has the lock, the note it left in the file supplies
 * the id for the message and for Holder.
 */
#include "emulator/player_lock.h"

#include "emulator/own_file.h"
#include "platform/win_types.h"

namespace emu {

namespace os = plat::os;

PlayerLock::~PlayerLock() = default;

bool PlayerLock::Claim(const std::string& directory, std::string* error) {
  // A repeated claim succeeds at once, whatever directory it names: one object holds one folder.
  if (file_.IsOpen()) return true;
  const std::string path = directory + "/" + kLockFile;
  os::File file;
  OwnFileFailure failure;
  if (!OpenOwnFile(path, os::Access::kReadWrite, os::Create::kOpenOrCreate, &file, &failure)) {
    using What = OwnFileFailure::What;
    const os::Error e = failure.error;
    if (failure.what == What::kLink)
      *error = path + " is a link; the player's lock must be a file of its own folder";
    else if (failure.what == What::kNotRegular || (failure.what == What::kFolder && e != plat::ERROR_ACCESS_DENIED))
      *error = path + " is not a regular file; remove it";
    else if (failure.what == What::kSystem && e == plat::ERROR_ACCESS_DENIED)
      *error = "the emulated player's folder " + directory + " cannot be written by this user (" + failure.text +
               "); make it writable (chmod u+w), or use a copy of the player";
    else if (e == plat::ERROR_FILE_NOT_FOUND || e == plat::ERROR_PATH_NOT_FOUND)
      *error = directory + " is not a folder (" + failure.text + "): name an emulated player's folder";
    else
      *error = "cannot open " + path + ": " + failure.text;
    return false;
  }
  bool taken = false;
  // An error means the lock could not be tried; success with taken still false means someone else
  // has it.
  if (const os::Error e = file.TryLock(&taken); e != plat::ERROR_SUCCESS) {
    *error = "cannot lock " + path + ": " + os::LastErrorText();
    return false;
  }
  if (!taken) {
    char text[32] = {};
    std::size_t n = 0;
    if (file.ReadAt(0, text, sizeof text - 1, &n) != plat::ERROR_SUCCESS) n = 0;
    std::string holder(text, n);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    heldElsewhere_ = true;
    // Only a note of pure digits is believed: "4711" gives "process 4711", while an empty or
    // garbled one leaves holder_ unset.
    if (holder.empty() || holder.find_first_not_of("0123456789") != std::string::npos) {
      holder = "another process";
    } else {
      holder_ = holder;
      holder = "process " + holder;
    }
    *error = "the emulated player in " + directory + " is in use by " + holder +
             "; wait until it has ended, or stop it, and try again";
    return false;
  }
  // Who holds it, for whoever is refused; the claim holds without the note
  // too (the refusal then names no process).
  const std::string pid = std::to_string(os::ProcessId()) + "\n";
  // Emptied first, or a shorter id would keep the old tail: "81\n" over "12345\n" would leave
  // "81\n45\n".
  if (file.Truncate(0) == plat::ERROR_SUCCESS) (void)file.WriteAt(0, pid.data(), pid.size());
  file_ = std::move(file);
  return true;
}

}  // namespace emu
