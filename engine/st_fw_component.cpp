/*
 * Loads a firmware component file into memory and serves its image in pieces of any offset and
 * length. Constructing a CStFwComponent runs Load, which gets path and encryption flag from the
 * configuration and asks the process-wide cache for an image of the unchanged file. On a miss it
 * parses the header, lets LoadPayload read the file and cut off the header, and stores the result
 * for later components. The cache guards its maps and settle times with one mutex. Afterwards
 * GetData and Matches work on the shared payload, treating what lies beyond it as 0xFF.
 */
#include "engine/st_fw_component.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "core/st_error.h"
#include "platform/last_error.h"
#include "platform/os/os_file.h"
#include "platform/os/os_file_clock.h"
#include "platform/text.h"

// On success the caller owns *output and must release it with delete[]. When the allocation fails,
// both output parameters stay as they were and only the status tells.
CStDecrypt::CStDecrypt(const std::uint8_t* input, std::uint64_t length, std::uint8_t** output,
                       std::uint64_t* outputLength, std::string name)
    : CStBase(std::move(name)) {
  // At least one byte is allocated, so that an empty input also yields a valid pointer.
  auto* buffer = new (std::nothrow) std::uint8_t[length > 0 ? length : 1];
  if (buffer == nullptr) {
    SetStatus(ST_ERR_GENERIC);
    return;
  }
  if (length != 0) std::memcpy(buffer, input, length);
  *output = buffer;
  *outputLength = length;
}

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Only a regular file has an identity worth keeping an image for (a folder,
// a device or a pipe is read, or refused, anew each time).
bool IdentityFromInfo(const plat::os::FileInfo& info, CStFileIdentity& identity) {
  if (info.kind != plat::os::FileKind::kFile) return false;
  identity.device = info.device;
  identity.inode = info.index;
  identity.size = info.size;
  identity.modifiedNs = info.modifiedNs;
  identity.changedNs = info.changedNs;
  return true;
}

// Asking the file system by name costs no open and no read.
bool IdentityOfPath(const std::string& hostPath, CStFileIdentity& identity) {
  plat::os::FileInfo info;
  return plat::os::Stat(hostPath, &info) == plat::ERROR_SUCCESS && IdentityFromInfo(info, identity);
}

// Asks the open file rather than its name, so LoadPayload learns about the file it is reading even
// if the path has come to mean another one.
bool IdentityOfFile(const plat::os::File& file, CStFileIdentity& identity) {
  plat::os::FileInfo info;
  return file.Info(&info) == plat::ERROR_SUCCESS && IdentityFromInfo(info, identity);
}

}  // namespace

// Two clock steps, but at least 2 ms. A step of 4 ms gives 8 ms, a step of 0.5 ms is raised from 1
// to 2 ms, and an unknown step counts as 10 ms and gives 20.
std::chrono::nanoseconds CStFwImageCache::DefaultSettleTime() {
  constexpr std::chrono::nanoseconds kAtLeast = std::chrono::milliseconds(2);
  constexpr std::chrono::nanoseconds kUnknownTick = std::chrono::milliseconds(10);  // HZ 100, the coarsest
  const std::int64_t tick = plat::os::FileClockStepNs();
  const std::chrono::nanoseconds step = tick > 0 ? std::chrono::nanoseconds(tick) : kUnknownTick;
  return std::max(2 * step, kAtLeast);
}

// A function-local static: built on first use, once even when several threads arrive together.
CStFwImageCache& CStFwImageCache::Process() {
  static CStFwImageCache cache;
  return cache;
}

// The path must be in the host form, as Load passes it, since entries are keyed by the exact
// string. The returned pointer keeps the image alive even if the entry is evicted or replaced
// afterwards.
std::shared_ptr<const CStFwImage> CStFwImageCache::Find(const std::string& path, const CStFileIdentity& identity,
                                                        bool encrypted) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  Entry& entry = it->second;
  // The flag belongs to the match because it changes what is accepted: an empty image loads when
  // not marked encrypted and is refused when it is. A mismatch leaves the entry in place for the
  // next Store to overwrite.
  if (!entry.settled || entry.encrypted != encrypted || !(entry.identity == identity)) return nullptr;
  entry.lastUse = ++uses_;
  return entry.image;
}

void CStFwImageCache::Store(const std::string& path, const CStFileIdentity& identity, bool encrypted,
                            std::chrono::system_clock::time_point readStart,
                            std::shared_ptr<const CStFwImage> image) {
  // File systems that keep whole seconds (FAT, some network shares) show it
  // in both times; their changes within two seconds look alike.
  const bool wholeSeconds = identity.modifiedNs % kNsPerSecond == 0 && identity.changedNs % kNsPerSecond == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Both sides of the later comparison are nanoseconds since the system clock's epoch.
  const std::int64_t settle = (wholeSeconds ? coarseSettle_ : settle_).count();
  const std::int64_t start =
      std::chrono::duration_cast<std::chrono::nanoseconds>(readStart.time_since_epoch()).count();
  const std::int64_t lastChange = std::max(identity.modifiedNs, identity.changedNs);
  // Room is needed only for a new path; storing a known one replaces its entry. The smallest
  // lastUse marks the entry that was stored or found longest ago.
  if (entries_.find(path) == entries_.end() && entries_.size() >= kMaxImages) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    entries_.erase(oldest);
  }
  Entry& entry = entries_[path];
  entry.lastUse = ++uses_;
  entry.identity = identity;
  entry.encrypted = encrypted;
  // With a settle time of 8 ms and a last change at 100 ms, a read begun at 105 is unsettled (100
  // > 97), one begun at 108 is settled (100 <= 100). An unsettled entry is stored but not handed
  // out by Find; the next load reads the file again and, starting later, can settle it.
  entry.settled = lastChange <= start - settle;
  entry.image = std::move(image);
}

// Drops the image only; the read count of the path stays. An unknown path is no error.
void CStFwImageCache::Forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(path);
}

// Converts the path itself, as CountRead does, so both take the path as configured, unlike Find,
// Store and Forget.
std::uint64_t CStFwImageCache::Reads(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = reads_.find(plat::HostPath(path));
  return it == reads_.end() ? 0 : it->second;
}

void CStFwImageCache::CountRead(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_[plat::HostPath(path)];
}

// Applies to later Store calls. Entries already kept hold on to the settled flag they were given.
void CStFwImageCache::SetSettleTime(std::chrono::nanoseconds settle, std::chrono::nanoseconds coarseSettle) {
  std::lock_guard<std::mutex> lock(mutex_);
  settle_ = settle;
  coarseSettle_ = coarseSettle;
}

CStFwComponent::CStFwComponent(CStDeviceOwner* updater, std::uint8_t driveIndex, std::string name)
    : CStBase(std::move(name)), updater_(updater), driveIndex_(driveIndex) {
  // When loading fails, payload_ stays null: GetSize then gives 0 and GetData nothing but 0xFF, so
  // the status has to be checked before the data is used.
  SetStatus(Load());
  if (updater_ && updater_->GetErrorObject()) updater_->GetErrorObject()->Record(*this, driveIndex_);
}

CStFwComponent::~CStFwComponent() = default;

// The order matters: identity by name, cache lookup, header, payload, then the comparison of
// identities. Because the first identity is taken before the header is parsed, a file swapped
// between the two readings shows up as a difference and is not cached.
StStatus CStFwComponent::Load() {
  // A failing accessor leaves the path empty or the flag 0.
  const CStConfigInfo* config = updater_ ? updater_->GetConfigInfo() : nullptr;
  std::string path;
  std::int32_t encrypted = 0;
  if (config) {
    config->GetComponentPath(driveIndex_, path);
    config->IsEncrypted(driveIndex_, encrypted);
  }
  // Also the outcome without an updater or a configuration, as the path is then never filled.
  if (path.empty()) return ST_ERR_FILE_OPEN;

  CStFwImageCache& cache = CStFwImageCache::Process();
  const std::string hostPath = plat::HostPath(path);
  CStFileIdentity before;
  // A file without a usable identity is still loaded below; it just skips the cache both ways.
  const bool known = IdentityOfPath(hostPath, before);
  if (known) {
    if (const std::shared_ptr<const CStFwImage> image = cache.Find(hostPath, before, encrypted == 1)) {
      // A hit takes over the whole result, sharing the payload rather than copying it, and opens
      // no file.
      headerState_ = image->headerState;
      productVersion_ = image->productVersion;
      componentVersion_ = image->componentVersion;
      payload_ = image->payload;
      return ST_OK;
    }
  }

  // Taken before the header is read, so the age of the last change is measured from the earliest
  // reading. A later time could make a fresh change look settled.
  const auto readStart = std::chrono::system_clock::now();
  // The header's own result is not used: only its state and the versions.
  ParseComponentHeader(path, productVersion_, componentVersion_, headerState_);
  CStFileIdentity read;
  bool identified = false;
  // Needs headerState_ from the parse above, which decides whether a marker is searched for.
  const StStatus s = LoadPayload(path, encrypted == 1, read, identified);
  if (s != ST_OK) {
    // An image kept from an earlier load must not outlive a failed reading of its file.
    cache.Forget(hostPath);
    return s;
  }
  // Kept only when the file read is the one looked at before the header:
  // the header and the image then come from the same file.
  if (known && identified && read == before) {
    // The component is complete at this point, so running out of memory while caching costs only
    // the cache entry, not the load.
    try {
      auto image = std::make_shared<CStFwImage>();
      image->headerState = headerState_;
      image->productVersion = productVersion_;
      image->componentVersion = componentVersion_;
      image->payload = payload_;
      cache.Store(hostPath, read, encrypted == 1, readStart, std::move(image));
    } catch (const std::bad_alloc&) {
      cache.Forget(hostPath);  // not kept: the next bind reads the file again
    }
  }
  return ST_OK;
}

// Reads the file in one piece, finds where the image begins, and publishes it in payload_ as the
// last step, so an error on the way leaves payload_ untouched. identified tells the caller whether
// identity can be relied on for caching.
StStatus CStFwComponent::LoadPayload(const std::string& path, bool encrypted, CStFileIdentity& identity,
                                     bool& identified) {
  plat::os::File file;
  if (const plat::os::Error error = plat::os::Open(plat::HostPath(path), plat::os::OpenOptions{}, &file);
      error != plat::ERROR_SUCCESS) {
    plat::SetLastError(error);
    SetSystemError(error);
    return ST_ERR_FILE_OPEN;
  }
  // Counted once the file is open, so neither cache hits nor failed opens add to the number.
  CStFwImageCache::Process().CountRead(path);
  CStFileIdentity atOpen;
  const bool identifiedAtOpen = IdentityOfFile(file, atOpen);
  // Filled whole by the read below, so not cleared first.
  std::unique_ptr<std::uint8_t[]> content;
  std::uint64_t size = 0;
  // The size must fit size_t before it is narrowed, which matters where size_t has 32 bits.
  bool readOk = file.Size(&size) == plat::ERROR_SUCCESS && size <= SIZE_MAX;
  const auto contentSize = static_cast<std::size_t>(readOk ? size : 0);
  if (readOk) {
    content.reset(new (std::nothrow) std::uint8_t[contentSize > 0 ? contentSize : 1]);
    if (!content) return ST_ERR_GENERIC;
    std::size_t done = 0;
    // An empty file counts as read. A short read fails, since the rest of the uncleared buffer
    // would hold no file data.
    readOk = contentSize == 0 ||
             (file.ReadAt(0, content.get(), contentSize, &done) == plat::ERROR_SUCCESS && done == contentSize);
  }
  // The same file before and after the reading: nothing changed it meanwhile.
  identified = identifiedAtOpen && IdentityOfFile(file, identity) && identity == atOpen &&
               identity.size == contentSize;
  file.Close();
  if (!readOk) return ST_ERR_FILE_READ;

  std::size_t start = 0;
  // Without a header the whole file is the image. Otherwise the image begins right after the first
  // marker, and a header with no marker is a read error.
  if (headerState_ != HeaderState::kNoHeader) {
    std::size_t at = 0;
    bool found = false;
    // The size test comes first because the subtraction is unsigned and would wrap for a file
    // shorter than the marker. If the marker were 8 bytes, a 100-byte file would be searched from
    // 0 to 92.
    for (; contentSize >= sizeof kComponentMarker && at <= contentSize - sizeof kComponentMarker; ++at) {
      if (std::memcmp(content.get() + at, kComponentMarker, sizeof kComponentMarker) == 0) {
        found = true;
        break;
      }
    }
    if (!found) return ST_ERR_FILE_READ;
    start = at + sizeof kComponentMarker;
  }
  // Becomes 0 when the marker ends the file; start is never beyond contentSize.
  const std::uint64_t length = contentSize - start;
  // A firmware image with nothing in it would leave the player without
  // firmware after a restore that reports success: refuse it. (The identity
  // block "extra.bin", not a firmware image, may be empty.)
  if (encrypted && length == 0) return ST_ERR_FILE_READ;
  // CStByteArray is sized with 32 bits, so this check makes the casts below lossless.
  if (length > 0xFFFFFFFFull) return ST_ERR_FILE_READ;

  const std::uint8_t* bytes = content.get() + start;
  std::unique_ptr<std::uint8_t[]> decrypted;
  if (encrypted) {
    std::uint8_t* out = nullptr;
    std::uint64_t outLength = 0;
    CStDecrypt decrypt(bytes, length, &out, &outLength, "CStDecrypt");
    if (decrypt.GetStatus() != ST_OK) return decrypt.GetStatus();
    // Takes over the buffer made by CStDecrypt. It is declared outside this block because bytes
    // points into it until the payload is filled.
    decrypted.reset(out);
    bytes = decrypted.get();
  }
  // The copy fills the whole array, so it is not cleared first.
  std::unique_ptr<CStByteArray> payload(
      new (std::nothrow) CStByteArray(static_cast<std::uint32_t>(length), "CStByteArray", CStByteArray::kUncleared));
  if (payload == nullptr || payload->GetStatus() != ST_OK) return ST_ERR_GENERIC;
  if (payload->WriteBytes(bytes, static_cast<std::uint32_t>(length), 0) != ST_OK) return ST_ERR_GENERIC;
  try {
    // Making the shared pointer allocates its control block and may throw; the unique pointer then
    // still owns the array and frees it.
    payload_ = std::shared_ptr<const CStByteArray>(std::move(payload));
  } catch (const std::bad_alloc&) {
    return ST_ERR_GENERIC;
  }
  return ST_OK;
}

std::uint64_t CStFwComponent::GetSize() const { return payload_ ? payload_->GetCount() : 0; }

StStatus CStFwComponent::GetProductVersion(CStVersionInfo& version) const {
  version = productVersion_;
  return ST_OK;
}

StStatus CStFwComponent::GetComponentVersion(CStVersionInfo& version) const {
  version = componentVersion_;
  return ST_OK;
}

// For an image of 1000 bytes, offset 768 and length 512 give 232 image bytes and 280 bytes of
// 0xFF. An offset at or past the end gives 0xFF throughout and still succeeds.
StStatus CStFwComponent::GetData(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) const {
  if (out == nullptr && length != 0) return ST_ERR_FIELD_RANGE;
  const std::uint64_t size = GetSize();
  std::uint32_t copied = 0;
  if (offset <= size) {
    copied = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    // copied is nonzero only when there is a payload, and offset is then below its 32-bit size, so
    // the pointer is valid and the cast loses nothing.
    if (copied != 0) payload_->ReadBytes(out, copied, static_cast<std::uint32_t>(offset));
  }
  if (length > copied) std::memset(out + copied, 0xFF, length - copied);
  return ST_OK;
}

// Follows the same split as GetData, and the two must stay in step: a read-back of padded data
// would otherwise be reported as different.
bool CStFwComponent::Matches(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length) const {
  if (data == nullptr && length != 0) return false;
  const std::uint64_t size = GetSize();
  std::uint32_t inImage = 0;
  if (offset <= size) {
    inImage = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    if (inImage != 0 && std::memcmp(payload_->Data() + offset, data, inImage) != 0) return false;
  }
  // Beyond the image: erased bytes, compared a block at a time.
  static const std::array<std::uint8_t, 4096> kErased = [] {
    std::array<std::uint8_t, 4096> erased{};
    erased.fill(0xFF);
    return erased;
  }();
  // With length 10000 and 1000 bytes inside the image, the remaining 9000 are compared as 4096,
  // 4096 and 808.
  for (std::uint32_t at = inImage; at < length;) {
    const std::uint32_t n = std::min<std::uint32_t>(length - at, kErased.size());
    if (std::memcmp(data + at, kErased.data(), n) != 0) return false;
    at += n;
  }
  return true;
}

// A larger array is accepted; its bytes after length are left as they were.
StStatus CStFwComponent::GetData(std::uint64_t offset, std::uint32_t length, CStByteArray& out) const {
  if (out.GetCount() < length) return ST_ERR_FIELD_RANGE;
  return GetData(offset, length, out.Data());
}
