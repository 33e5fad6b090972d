// kivo-restore's command line: the arguments (the input cut at line feeds)
// parsed with the Linux options and the option words of German and English,
// then the words handed on, as the program does, to the command-line
// processor over its argument vector (English library beside the program).
// Whatever the arguments, the parse ends with options or with a reason, the
// processor reads the log file name that the parse found, and a parse
// without error gives the processor nothing it refuses.
#include <cstdint>
#include <string>
#include <vector>

#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "core/st_config_info.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "app/restore_options.h"
#include "updater/st_updater.h"

namespace {

RestoreOptionWords Words() {
  RestoreOptionWords words;
  words.current = {{198, "log"},     {199, "unattended"},     {200, "autorestore"}, {201, "nowait"},
                   {202, "nomediamessage"}, {204, "verbose"}, {206, "help"},        {625, "english"}};
  words.english = words.current;
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (const char c : fuzz::Text(data, size)) {
    if (c == '\n') arguments.emplace_back();
    else arguments.back().push_back(c);
  }
  static const RestoreOptionWords words = Words();
  const RestoreOptions o = ParseRestoreOptions(arguments, words);
  (void)FindLangOption(arguments);
  if (!o.error.empty() || o.help || o.version) return 0;
  if (o.emulateGiven) FUZZ_CHECK(!o.emulate.empty());
  FUZZ_CHECK(o.lang.empty() || IsKnownLanguage(o.lang));

  CStConfigInfo config;
  CStUpdater updater(&config);
  CStResource resource(&config, 0x0409);
  FUZZ_CHECK(resource.GetStatus() == ST_OK);  // the libraries are built beside the fuzz targets
  config.SetResourceManager(&resource);
  updater.SetResource(&resource);
  std::vector<std::wstring> wide;
  for (const std::string& w : o.words) wide.push_back(plat::Utf8ToWide(w));
  CStCmdLineProcessor processor(&config, wide);
  FUZZ_CHECK(processor.GetStatus() == ST_OK);
  FUZZ_CHECK(processor.Logging() == o.logRequested);
  if (o.logRequested) {
    // The word, then the file name as given (blanks, capitals and all).
    std::size_t at = 0;
    while (at < o.words.size() && o.words[at] != "-log") ++at;
    FUZZ_CHECK(at + 1 < o.words.size());
    FUZZ_CHECK(processor.LogFileName() == plat::Utf8ToWide(o.words[at + 1]));
  }
  return 0;
}
