// The command line: option words of the user interface language (from its
// resource library beside the program), a run log and its file name. The
// first input byte picks the language; the rest is the line, as UTF-8.
#include <cstdint>
#include <string>

#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "core/st_config_info.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "updater/st_updater.h"

namespace {

// Every language the program has a library for.
constexpr std::uint16_t kLanguages[] = {0x0409, 0x0404, 0x0804, 0x0406, 0x0407, 0x040A, 0x040B, 0x040C,
                                        0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0419, 0x041D};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint16_t language = kLanguages[data[0] % (sizeof kLanguages / sizeof kLanguages[0])];
  const std::wstring line = plat::Utf8ToWide(fuzz::Text(data + 1, size - 1));

  CStConfigInfo config;
  CStUpdater updater(&config);
  CStResource resource(&config, language);
  FUZZ_CHECK(resource.GetStatus() == ST_OK);  // the libraries are built beside the fuzz targets
  config.SetResourceManager(&resource);
  updater.SetResource(&resource);

  CStCmdLineProcessor processor(&config, line);
  const StStatus s = processor.GetStatus();
  FUZZ_CHECK(s == ST_OK || s == ST_ERR_COMMAND_LINE);
  // A log file name is a piece of the line, and only a run log has one;
  // the log option without a name is the one refusal.
  FUZZ_CHECK(processor.LogFileName().size() <= line.size());
  if (!processor.Logging()) FUZZ_CHECK(processor.LogFileName().empty() && !processor.EnglishLog());
  if (s == ST_ERR_COMMAND_LINE) FUZZ_CHECK(processor.Logging() && processor.LogFileName().empty());
  if (s == ST_OK && processor.Logging()) FUZZ_CHECK(!processor.LogFileName().empty());

  std::wstring usage;
  FUZZ_CHECK(processor.UsageText(usage) == ST_OK);
  FUZZ_CHECK(!usage.empty());
  return 0;
}
