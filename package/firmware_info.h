// One record of the package descriptor: the firmware package carried for an
// updater family, and how it is stored. Records form a list; the owner of
// the head owns the list.
#pragma once

#include <cstdint>
#include <string>

class CFirmwareInfo {
 public:
  CFirmwareInfo() = default;
  // Deletes the records after this one (without recursion, however long the list).
  virtual ~CFirmwareInfo();
  CFirmwareInfo(const CFirmwareInfo&) = delete;
  CFirmwareInfo& operator=(const CFirmwareInfo&) = delete;

  CFirmwareInfo* next = nullptr;  // owned
  std::int32_t buildID = 0;
  std::int32_t visibleBuildID = 0;
  std::int32_t family = 0;
  std::int32_t updaterFamily = 0;
  std::int32_t aboutBoxOrdering = -1;
  std::int32_t identicalToUpdaterFamily = -1;
  std::string defaultColor;
  std::string bundleType;
  bool displayInAbout = true;
};

// "1.1.5" for 0x01158000: major, minor(.patch), and stage and revision for
// a pre-release.
std::string FormatBuildVersion(std::int32_t buildID);

// The decimal value of a text as the descriptor reads integers: leading
// white space, an optional sign, digits up to the first other character
// (saturating at the 32-bit limits); anything else gives 0.
std::int32_t DescriptorInteger(const std::string& text);
