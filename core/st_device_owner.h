// What the device objects (transport, drives, components, formatter, the two
// devices) need from the object that owns them: the error record, the
// progress listener, the configuration, the resource texts, the command line
// and the command-set variant. The updater implements it; device code knows
// only this interface, so it never depends on the layer that drives it.
#pragma once

#include <cstdint>

class CStBaseToCmdLineProcessor;
class CStBaseToResource;
class CStConfigInfo;
class CStError;
class CStProgress;

class CStDeviceOwner {
 public:
  virtual ~CStDeviceOwner() = default;

  // Each may be null: the device code then records, reports or asks nothing.
  virtual CStError* GetErrorObject() const = 0;
  virtual CStProgress* GetProgress() const = 0;
  virtual CStConfigInfo* GetConfigInfo() const = 0;
  virtual CStBaseToResource* GetResource() const = 0;
  virtual CStBaseToCmdLineProcessor* GetCmdLineProcessor() const = 0;

  // The command-set variants: the vendor opcodes 0xC4/0xC5, and the older
  // 0xC2/0xC3.
  static constexpr std::int32_t kDdiVariantDefault = 17;
  static constexpr std::int32_t kDdiVariantOlder = 16;

  // The command-set variant of the player being served: kDdiVariantDefault,
  // or kDdiVariantOlder for the older vendor opcodes. The transport hands it to every command it sends;
  // its command-set probe sets it.
  virtual std::int32_t GetDdiVariant() const = 0;
  virtual void SetDdiVariant(std::int32_t variant) = 0;

 protected:
  CStDeviceOwner() = default;
  CStDeviceOwner(const CStDeviceOwner&) = default;
  CStDeviceOwner& operator=(const CStDeviceOwner&) = default;
};
