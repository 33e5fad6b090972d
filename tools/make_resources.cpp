// Builds the resource libraries from the readable string tables:
//
//   make-resources SOURCE_DIR OUTPUT_DIR
//
// reads SOURCE_DIR/<language>.txt for every language and writes
// OUTPUT_DIR/<language>.lproj/res.dll. English is the reference: every other
// language must carry exactly its ids, with the same %-directives; the
// option words must be single lower-case words. Only the English table
// names its ids ("id NAME = text", the names of core/string_ids.h, which
// make-string-ids writes from the same table and which refuses an id
// without a name), each id once and each name once. Any fault stops the build with the file and line.
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource_library.h"
#include "app/safe_format.h"
#include "core/string_ids.h"
#include "platform/text.h"
#include "core/device_errors.h"
#include "tools/device_error_texts.h"
#include "tools/string_table_key.h"

namespace {

// Each entry serves twice, as the stem of the source file and as the stem of the output folder, so
// the spelling must match the file names exactly.
const char* const kLanguages[] = {"da", "de", "en", "es", "fi", "fr", "it", "ja",
                                  "ko", "nb", "nl", "ru", "sv", "zh_CN", "zh_TW"};
const std::uint32_t kOptionWords[] = {IDS_OPTION_LOG,     IDS_OPTION_UNATTENDED,     IDS_OPTION_AUTORESTORE,
                                      IDS_OPTION_NOWAIT,  IDS_OPTION_NOMEDIAMESSAGE, IDS_OPTION_VERBOSE,
                                      IDS_OPTION_HELP,    IDS_OPTION_ENGLISH};

struct Table {
  std::map<std::uint32_t, std::string> texts;
  std::map<std::uint32_t, std::string> names;  // English only
  DeviceErrorTexts deviceErrors;
};

// Never returns, so the code after a check may rely on what was checked.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "make-resources: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

std::string Trim(const std::string& s) { return TrimTableText(s); }

std::string Unescape(const std::string& text, const std::string& where) {
  std::string out;
  const std::string fault = UnescapeTableText(text, out);
  if (!fault.empty()) Fail(where, fault);
  return out;
}

Table Read(const std::filesystem::path& path, bool english) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path.string(), "cannot be read");
  Table table;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path.filename().string() + ":" + std::to_string(number);
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos) Fail(where, "expected \"id = text\"");
    const std::string key = Trim(trimmed.substr(0, eq));
    const std::string value = Unescape(Trim(trimmed.substr(eq + 1)), where);
    if (value.empty()) Fail(where, "empty text");
    if (key == "@device-error") {
      table.deviceErrors.format = value;
    } else if (key.rfind("@device-category ", 0) == 0) {
      table.deviceErrors.categories[static_cast<unsigned>(std::stoul(key.substr(17), nullptr, 16))] = value;
    } else if (key.rfind("@device-code ", 0) == 0) {
      table.deviceErrors.codes[static_cast<unsigned>(std::stoul(key.substr(13), nullptr, 16))] = value;
    } else {
      StringTableKey parsed;
      const std::string fault = ParseStringTableKey(key, english ? KeyNames::kOptional : KeyNames::kNone, parsed);
      if (!fault.empty()) Fail(where, fault);
      const std::uint32_t id = parsed.id;
      if (!table.texts.emplace(id, value).second) Fail(where, "id " + std::to_string(id) + " given twice");
      if (!parsed.name.empty()) {
        for (const auto& [otherId, otherName] : table.names)
          if (otherName == parsed.name) Fail(where, "name " + parsed.name + " given twice");
        table.names[id] = parsed.name;
      }
    }
  }
  return table;
}

void ComposeDeviceErrors(Table& table, const std::string& where) {
  const std::string fault = ComposeDeviceErrorTexts(table.deviceErrors, table.texts);
  if (!fault.empty()) Fail(where, fault);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-resources SOURCE_DIR OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path source = argv[1];
  const std::filesystem::path output = argv[2];
  // All tables are read and composed before the first library is written, so a fault in reading
  // leaves the output alone. The checks between languages run in the writing loop, where libraries
  // of earlier languages may already be on disk.
  std::map<std::string, Table> tables;
  for (const char* language : kLanguages) {
    const std::filesystem::path file = source / (std::string(language) + ".txt");
    if (!std::filesystem::exists(file)) continue;
    Table table = Read(file, std::string(language) == "en");
    ComposeDeviceErrors(table, file.filename().string());
    tables[language] = std::move(table);
  }
  // Must come before the lookup below, which would otherwise create an empty English table.
  if (!tables.count("en")) Fail(source.string(), "en.txt is missing");
  const Table& english = tables["en"];
  for (auto& [language, table] : tables) {
    const std::string where = language + ".txt";
    for (const auto& [id, text] : english.texts) {
      auto it = table.texts.find(id);
      if (it == table.texts.end()) Fail(where, "no text for id " + std::to_string(id));
      if (FormatSignature(plat::Utf8ToWide(it->second)) != FormatSignature(plat::Utf8ToWide(text)))
        Fail(where, "id " + std::to_string(id) + " does not have the %-directives of the English text");
    }
    // The other direction of the loop above: together they make the two sets of ids equal.
    // Composed device errors are included, as they are in texts by now.
    for (const auto& [id, text] : table.texts) {
      if (!english.texts.count(id)) Fail(where, "id " + std::to_string(id) + " is not in the English table");
    }
    for (std::uint32_t id : kOptionWords) {
      const std::wstring word = plat::Utf8ToWide(table.texts[id]);
      for (wchar_t c : word) {
        // A character that lower-casing would change is upper case. Characters without case pass,
        // so words in scripts that have none are accepted.
        if (c == L' ' || c == L'\t' || static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))) != c)
          Fail(where, "option word " + std::to_string(id) + " must be one lower-case word");
      }
    }
    const std::filesystem::path folder = output / (language + ".lproj");
    std::filesystem::create_directories(folder);
    const std::vector<std::uint8_t> bytes = ResourceLibrary::Serialize(table.texts);
    std::ofstream out(folder / "res.dll", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail((folder / "res.dll").string(), "cannot be written");
  }
  return 0;
}
