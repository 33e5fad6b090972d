/*
 * Plays the AutoPlay part of a shell: for each arriving volume it reads the listed class ids,
 * finds their running objects and asks them in turn until one cancels. The outcome is appended to
 * a list under the mutex. The asking happens without that mutex, so a canceller may read the
 * decisions from inside its answer.
 */
#include "platform/sim/simulated_shell.h"

#include "platform/autoplay.h"

namespace plat::sim {

namespace {

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Asks one listed class's object; true when it cancels AutoPlay.
bool Cancels(RunningObjectTable& objects, const GUID& classId, const AutoplayDecision& volume,
             bool* asked) {
  // Each reference is released once the next one has been obtained, on the failing paths as well.
  // An object that is not running or lacks the interface counts as not asked and does not cancel.
  IMoniker* name = nullptr;
  if (FAILED(CreateClassMoniker(classId, &name))) return false;
  IUnknown* object = nullptr;
  const HRESULT found = objects.GetObject(name, &object);
  name->Release();
  if (FAILED(found)) return false;
  void* canceller = nullptr;
  const HRESULT query = object->QueryInterface(IID_IQueryCancelAutoPlay, &canceller);
  object->Release();
  if (FAILED(query) || canceller == nullptr) return false;
  auto* asker = static_cast<IQueryCancelAutoPlay*>(canceller);
  *asked = true;
  const HRESULT answer =
      asker->AllowAutoPlay(volume.path.c_str(), ARCONTENT_UNKNOWNCONTENT, volume.label.c_str(), 0);
  asker->Release();
  // S_FALSE alone cancels; S_OK and error codes let AutoPlay go ahead.
  return answer == S_FALSE;
}

}  // namespace

SimulatedShell::SimulatedShell(RegistryHive& machineHive, RunningObjectTable& objects)
    : machineHive_(machineHive), objects_(objects) {
  bool created = false;
  machineHive_.CreateKey(kCancelAutoplayKey, &created);
}

// The id is written after the whole text has been checked, so a failed parse leaves it unchanged.
bool SimulatedShell::ParseClassId(const std::wstring& text, GUID* id) {
  std::wstring body = text;
  if (body.size() == 38 && body.front() == L'{' && body.back() == L'}') body = body.substr(1, 36);
  if (body.size() != 36) return false;
  std::uint8_t bytes[16] = {};
  std::size_t at = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (body[i] != L'-') return false;
      continue;
    }
    const int high = HexDigit(body[i]);
    // Digits are read in pairs, and a dash inside a pair fails as a digit. The 36 characters less
    // 4 dashes make exactly 16 bytes, so the array cannot overflow.
    const int low = i + 1 < body.size() ? HexDigit(body[i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    bytes[at++] = static_cast<std::uint8_t>(high * 16 + low);
    ++i;
  }
  // The text has the highest byte first. Shifting the bytes together gives the same numbers on any
  // byte order: "9f1661c7" becomes 0x9F1661C7.
  id->Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
              (std::uint32_t{bytes[2]} << 8) | bytes[3];
  id->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  id->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) id->Data4[i] = bytes[8 + i];
  return true;
}

void SimulatedShell::VolumeArrived(const std::wstring& root, const std::wstring& label) {
  AutoplayDecision decision;
  decision.path = root;
  decision.label = label;
  const std::wstring classes = std::wstring(kCancelAutoplayKey) + L"\\CLSID";
  // The class ids are the names of the values; their data is not read. Names that do not parse are
  // skipped.
  for (const std::wstring& value : machineHive_.ValueNames(classes)) {
    GUID classId{};
    if (!ParseClassId(value, &classId)) continue;
    bool asked = false;
    const bool cancelled = Cancels(objects_, classId, decision, &asked);
    if (asked) ++decision.cancellersAsked;
    // Later classes are not asked once one has cancelled, and cancellersAsked includes the one
    // that did.
    if (cancelled) {
      decision.started = false;
      break;
    }
  }
  std::lock_guard guard(mutex_);
  decisions_.push_back(std::move(decision));
}

std::vector<AutoplayDecision> SimulatedShell::Decisions() {
  std::lock_guard guard(mutex_);
  return decisions_;
}

void SimulatedShell::ClearDecisions() {
  std::lock_guard guard(mutex_);
  decisions_.clear();
}

}  // namespace plat::sim
