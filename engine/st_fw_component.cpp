#include "engine/st_fw_component.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/st_config_info.h"
#include "core/st_error.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "updater/st_updater.h"

CStDecrypt::CStDecrypt(const std::uint8_t* input, std::uint64_t length, std::uint8_t** output,
                       std::uint64_t* outputLength, std::string name)
    : CStBase(std::move(name)) {
  auto* buffer = new (std::nothrow) std::uint8_t[length > 0 ? length : 1];
  if (buffer == nullptr) {
    SetStatus(ST_ERR_GENERIC);
    return;
  }
  if (length != 0) std::memcpy(buffer, input, length);
  *output = buffer;
  *outputLength = length;
}

CStFwComponent::CStFwComponent(CStUpdater* updater, std::uint8_t driveIndex, std::string name)
    : CStBase(std::move(name)), updater_(updater), driveIndex_(driveIndex) {
  const CStConfigInfo* config = updater_ ? updater_->GetConfigInfo() : nullptr;
  std::string path;
  if (config) config->GetComponentPath(driveIndex_, path);
  // The header's own result is not used: only its state and the versions.
  ParseComponentHeader(path, productVersion_, componentVersion_, headerState_);
  SetStatus(LoadPayload());
  if (updater_ && updater_->GetErrorObject()) updater_->GetErrorObject()->Record(*this, driveIndex_);
}

CStFwComponent::~CStFwComponent() { delete payload_; }

StStatus CStFwComponent::LoadPayload() {
  const CStConfigInfo* config = updater_ ? updater_->GetConfigInfo() : nullptr;
  std::string path;
  std::int32_t encrypted = 0;
  if (config) {
    config->GetComponentPath(driveIndex_, path);
    config->IsEncrypted(driveIndex_, encrypted);
  }
  if (path.empty()) return ST_ERR_FILE_OPEN;
  std::FILE* file = plat::OpenStdioFile(path, "rb");
  if (file == nullptr) {
    SetSystemError(plat::GetLastError());
    return ST_ERR_FILE_OPEN;
  }
  std::vector<std::uint8_t> content;
  bool readOk = std::fseek(file, 0, SEEK_END) == 0;
  const long size = readOk ? std::ftell(file) : -1;
  readOk = readOk && size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (readOk) {
    try {
      content.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      std::fclose(file);
      return ST_ERR_GENERIC;
    }
    readOk = size == 0 || std::fread(content.data(), 1, content.size(), file) == content.size();
  }
  std::fclose(file);
  if (!readOk) return ST_ERR_FILE_READ;

  std::size_t start = 0;
  if (headerState_ != HeaderState::kNoHeader) {
    std::size_t at = 0;
    bool found = false;
    for (; content.size() >= sizeof kComponentMarker && at <= content.size() - sizeof kComponentMarker; ++at) {
      if (std::memcmp(content.data() + at, kComponentMarker, sizeof kComponentMarker) == 0) {
        found = true;
        break;
      }
    }
    if (!found) return ST_ERR_FILE_READ;
    start = at + sizeof kComponentMarker;
  }
  const std::uint64_t length = content.size() - start;
  // A firmware image with nothing in it would leave the player without
  // firmware after a restore that reports success: refuse it. (The identity
  // block "extra.bin", not a firmware image, may be empty.)
  if (encrypted == 1 && length == 0) return ST_ERR_FILE_READ;
  if (length > 0xFFFFFFFFull) return ST_ERR_FILE_READ;

  const std::uint8_t* bytes = content.data() + start;
  std::unique_ptr<std::uint8_t[]> decrypted;
  if (encrypted == 1) {
    std::uint8_t* out = nullptr;
    std::uint64_t outLength = 0;
    CStDecrypt decrypt(bytes, length, &out, &outLength, "CStDecrypt");
    if (decrypt.GetStatus() != ST_OK) return decrypt.GetStatus();
    decrypted.reset(out);
    bytes = decrypted.get();
  }
  payload_ = new (std::nothrow) CStByteArray(static_cast<std::uint32_t>(length), "CStByteArray");
  if (payload_ == nullptr || payload_->GetStatus() != ST_OK) {
    delete payload_;
    payload_ = nullptr;
    return ST_ERR_GENERIC;
  }
  payload_->WriteBytes(bytes, static_cast<std::uint32_t>(length), 0);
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

StStatus CStFwComponent::GetData(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) const {
  if (out == nullptr && length != 0) return ST_ERR_FIELD_RANGE;
  const std::uint64_t size = GetSize();
  std::uint32_t copied = 0;
  if (offset <= size) {
    copied = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    if (copied != 0) payload_->ReadBytes(out, copied, static_cast<std::uint32_t>(offset));
  }
  if (length > copied) std::memset(out + copied, 0xFF, length - copied);
  return ST_OK;
}

StStatus CStFwComponent::GetData(std::uint64_t offset, std::uint32_t length, CStByteArray& out) const {
  if (out.GetCount() < length) return ST_ERR_FIELD_RANGE;
  return GetData(offset, length, out.Data());
}
