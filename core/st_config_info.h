// The updater's fixed configuration: the drive layout table, the identity by
// which the player is recognised, the program's file name, and the folders
// firmware is read from.
#pragma once

#include <cstdint>
#include <string>

#include "core/drive_layout.h"
#include "core/st_base.h"
#include "core/updater_family.h"

class CStConfigInfo : public CStBase {
 public:
  explicit CStConfigInfo(std::string name = "CStConfigInfo");

  void SetResourceManager(CStBaseToResource* resource) { resource_ = resource; }
  CStBaseToResource* GetResourceManager() const { return resource_; }
  void SetComponentFolder(const std::string& folder) { componentFolder_ = folder; }
  void SetFirmwareFolder128(const std::string& folder) { firmwareFolder128_ = folder; }
  void SetFirmwareFolder129(const std::string& folder) { firmwareFolder129_ = folder; }
  const std::string& GetComponentFolder() const { return componentFolder_; }
  const std::string& GetFirmwareFolder128() const { return firmwareFolder128_; }
  const std::string& GetFirmwareFolder129() const { return firmwareFolder129_; }

  // Records with inUse = 1.
  StStatus GetDriveCount(std::uint32_t& count) const;
  // Index above 9: ST_ERR_PARAM_RANGE. The record need not be in use.
  StStatus GetDriveTag(std::uint8_t index, std::uint8_t& tag) const;
  StStatus GetDriveReserve(std::uint8_t index, std::uint32_t& bytes) const;
  // Index above 9: ST_ERR_PARAM_RANGE; a record not in use: ST_ERR_DRIVE_KIND.
  StStatus IsEncrypted(std::uint8_t index, std::int32_t& encrypted) const;
  // The component folder, one backslash, the file name; no check on the folder.
  StStatus GetComponentPath(std::uint8_t index, std::string& path) const;
  StStatus GetDriveDescription(std::uint8_t index, std::wstring& text) const;

  // Scan all ten records (in use or not); the last match wins; no match
  // leaves index unchanged. Never fail.
  StStatus GetPlayerDriveIndex(std::uint8_t& index) const;
  StStatus GetUsbMscDriveIndex(std::uint8_t& index) const;
  StStatus GetBootManagerDriveIndex(std::uint8_t& index) const;

  StStatus GetInquiryVendor(std::string& text) const;
  StStatus GetInquiryProduct(std::string& text) const;
  StStatus GetAppFileName(std::wstring& text) const;

  // Need the resource manager: ST_ERR_RESOURCE without it.
  StStatus GetCopyrightText(std::wstring& text) const;
  StStatus GetUpdaterTitle(std::wstring& text) const;
  StStatus GetMainTitle(std::wstring& text) const;
  StStatus GetAboutTitle(std::wstring& text) const;

  static constexpr const char* kInquiryVendor = "Orvex   ";
  static constexpr const char* kInquiryProduct = "Kivo            ";
  static constexpr const wchar_t* kAppFileName = L"StUpdaterApp.exe";
  static constexpr const wchar_t* kCopyrightText = L"Copyright (c) 2004-2026 Orvex, Inc.";

 private:
  StStatus FindTag(std::uint8_t tag, std::uint8_t& index) const;
  StStatus LoadString(std::uint32_t id, std::wstring& text) const;

  CStBaseToResource* resource_ = nullptr;  // not owned
  std::string componentFolder_;
  std::string firmwareFolder128_;
  std::string firmwareFolder129_;
};
