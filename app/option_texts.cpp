#include "app/option_texts.h"

#include <vector>

#include "app/st_cmd_line_processor.h"
#include "core/string_ids.h"
#include "platform/text.h"

OptionTexts::OptionTexts(std::uint16_t language) : current_(&currentConfig_, language), english_(&englishConfig_, 0x0409) {
  currentConfig_.SetResourceManager(&current_);
  englishConfig_.SetResourceManager(&english_);
}

RestoreOptionWords OptionTexts::Words() {
  RestoreOptionWords words;
  for (std::uint32_t id : {IDS_OPTION_LOG, IDS_OPTION_UNATTENDED, IDS_OPTION_AUTORESTORE, IDS_OPTION_NOWAIT,
                           IDS_OPTION_NOMEDIAMESSAGE, IDS_OPTION_VERBOSE, IDS_OPTION_HELP, IDS_OPTION_ENGLISH}) {
    words.current.push_back({id, Word(current_, id)});
    words.english.push_back({id, Word(english_, id)});
  }
  return words;
}

std::string OptionTexts::Usage(const std::wstring& programName) {
  if (current_.GetStatus() != ST_OK) return "";
  CStCmdLineProcessor words(&currentConfig_, std::vector<std::wstring>{});
  std::wstring text;
  if (words.UsageText(text, programName) != ST_OK) return "";
  return plat::WideToUtf8(text) + "\n";
}

std::string OptionTexts::Word(CStResource& resource, std::uint32_t id) {
  std::wstring text;
  if (resource.GetStatus() != ST_OK || resource.LoadText(id, text, false) != ST_OK) return "";
  return LowerUtf8(plat::WideToUtf8(text));
}

std::string OptionTexts::Text(std::uint32_t id) {
  for (CStResource* resource : {&current_, &english_}) {
    std::wstring text;
    if (resource->GetStatus() == ST_OK && resource->LoadText(id, text, false) == ST_OK && !text.empty())
      return plat::WideToUtf8(text);
  }
  return "";
}
