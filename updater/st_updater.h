// The one updater of the process: what the device library reaches through its
// owner pointer (the error record, the progress listener, the resource
// manager, the configuration, the command-set variant), and, once the device
// objects exist, the restore itself.
#pragma once

#include <cstdint>

#include "core/st_base.h"
#include "core/st_config_info.h"
#include "core/st_error.h"
#include "updater/st_progress.h"

class CStUpdater : public CStBase {
 public:
  // Records the new object as the process-wide updater.
  explicit CStUpdater(CStConfigInfo* config, std::string name = "CStUpdater");
  ~CStUpdater() override;
  CStUpdater(const CStUpdater&) = delete;
  CStUpdater& operator=(const CStUpdater&) = delete;

  // The process-wide instance (the most recently constructed, while it lives).
  static CStUpdater* GetUpdater();

  void SetCmdLineProcessor(CStBaseToCmdLineProcessor* processor) { cmdLine_ = processor; }
  void SetResource(CStBaseToResource* resource) { resource_ = resource; }
  void SetProgress(CStProgress* progress) { progress_ = progress; }
  CStBaseToCmdLineProcessor* GetCmdLineProcessor() const { return cmdLine_; }
  CStBaseToResource* GetResource() const { return resource_; }
  CStProgress* GetProgress() const { return progress_; }
  CStConfigInfo* GetConfigInfo() const { return config_; }
  CStError* GetErrorObject() const { return error_; }

  // 17 after construction; 16 selects the older vendor opcodes.
  std::int32_t GetDdiVariant() const { return ddiVariant_; }
  void SetDdiVariant(std::int32_t variant) { ddiVariant_ = variant; }

 private:
  CStBaseToCmdLineProcessor* cmdLine_ = nullptr;  // not owned
  CStBaseToResource* resource_ = nullptr;         // not owned
  CStConfigInfo* config_;                         // not owned
  CStProgress* progress_ = nullptr;               // not owned
  CStError* error_ = nullptr;                     // owned
  std::int32_t ddiVariant_ = 17;
};
