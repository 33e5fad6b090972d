// The program's tables of string ids against the resources: every id the
// program names (the generated constants, the status messages, the progress
// texts, the error-text rules, the device errors, the executable's own texts)
// has a text in English and in every language, and the generated constants
// are the English table's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/error_text_table.h"
#include "app/exe_strings.h"
#include "app/language.h"
#include "app/resource_library.h"
#include "app/safe_format.h"
#include "core/device_errors.h"
#include "core/progress_types.h"
#include "core/status.h"
#include "core/string_ids.h"
#include "platform/files.h"
#include "updater/progress_messages.h"

namespace {

std::string BinFolder() {
  char path[4096];
  const auto n = plat::GetModuleFileNameA(nullptr, path, sizeof path);
  return std::filesystem::path(std::string(path, n)).parent_path().string();
}

// Every language the resource build makes a library for.
std::vector<std::string> LibraryLanguages() {
  std::vector<std::string> languages;
  // English, and every translation (resources/po/<language>.po).
  languages.push_back("en");
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KIVO_SOURCE_DIR) + "/resources/po"))
    if (entry.path().extension() == ".po") languages.push_back(entry.path().stem().string());
  return languages;
}

std::shared_ptr<ResourceLibrary> Library(const std::string& language) {
  std::uint32_t error = 0;
  return ResourceLibrary::Load(BinFolder() + "/" + kResourceFolder + "/" + language + ".lproj/res.dll", &error);
}

// The string ids of the library that the program's tables name, each with
// where it was named.
std::vector<std::pair<std::uint32_t, std::string>> IdsNamedByTables() {
  std::vector<std::pair<std::uint32_t, std::string>> ids;
  for (const NamedStringId& named : kNamedStringIds) ids.emplace_back(named.id, named.name);
  for (const StatusMessage& m : kStatusMessages)
    ids.emplace_back(m.stringId, "the message of status " + std::to_string(m.status));
  for (std::int32_t type = -1; type <= kProgressRestored + 1; ++type) {
    const ProgressTextRef ref = ProgressTextFor(type);
    if (ref.stringId != 0) ids.emplace_back(ref.stringId, "progress type " + std::to_string(type));
  }
  for (const ErrorTextRule& rule : ErrorTextRules()) {
    if (rule.stringId != 0 && (rule.stringId < kFirstExeStringId || rule.stringId > kLastExeStringId))
      ids.emplace_back(rule.stringId, "the error text of status " + std::to_string(rule.status));
  }
  const std::uint16_t* codes = DeviceErrorCodes();
  for (std::uint32_t i = 0; i < kDeviceErrorCount; ++i)
    ids.emplace_back(DeviceErrorStringId(codes[i]), "device error " + std::to_string(codes[i]));
  ids.emplace_back(kUnknownDeviceErrorStringId, "the unknown device error");
  return ids;
}

TEST(StringTables, EveryIdTheProgramNamesHasATextInEveryLanguage) {
  const std::vector<std::string> languages = LibraryLanguages();
  ASSERT_FALSE(languages.empty());
  const auto ids = IdsNamedByTables();
  for (const std::string& language : languages) {
    const auto library = Library(language);
    ASSERT_TRUE(library) << language;
    for (const auto& [id, where] : ids) {
      std::wstring text;
      EXPECT_TRUE(library->Find(id, &text) && !text.empty()) << language << " lacks " << id << " (" << where << ")";
    }
  }
}

// The header is made from the English table: the same ids with the same
// names, nothing more and nothing left out.
TEST(StringTables, TheConstantsAreTheEnglishTablesNames) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/resources/strings/en.txt");
  ASSERT_TRUE(in);
  const std::regex line(R"(^\s*(\d+)\s+(\S+)\s*=.*$)");
  std::map<std::uint32_t, std::string> table;
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) table[static_cast<std::uint32_t>(std::stoul(m[1]))] = m[2];
  }
  std::map<std::uint32_t, std::string> header;
  for (const NamedStringId& named : kNamedStringIds) header[named.id] = named.name;
  EXPECT_EQ(header, table);
  EXPECT_FALSE(header.empty());
}

// The composed device error texts and the executable's own texts lie beside
// the named ids, never on them.
TEST(StringTables, TheRangesOfIdsDoNotOverlap) {
  EXPECT_EQ(kUnknownDeviceErrorStringId, IDS_UNKNOWN_DEVICE_ERROR);
  for (const NamedStringId& named : kNamedStringIds) {
    EXPECT_FALSE(named.id >= kFirstDeviceErrorStringId && named.id < kFirstDeviceErrorStringId + kDeviceErrorCount)
        << named.name << " lies among the device error texts";
    EXPECT_FALSE(named.id >= kFirstExeStringId && named.id <= kLastExeStringId)
        << named.name << " lies among the executable's texts";
  }
}

TEST(StringTables, StatusMessagesAreLookedUpByTheirTable) {
  std::set<StStatus> seen;
  for (const StatusMessage& m : kStatusMessages) {
    EXPECT_TRUE(seen.insert(m.status).second) << "status " << m.status << " twice";
    EXPECT_EQ(StatusMessageId(m.status), m.stringId) << m.status;
  }
  EXPECT_EQ(StatusMessageId(ST_OK), IDS_STATUS_OK);
  EXPECT_EQ(StatusMessageId(ST_ERR_FAT_TYPE), IDS_STATUS_FAT_TYPE);
}

// The per-drive progress types take the drive's description (or the FAT's
// number through a text of its own), each of the ten numbers its own text.
TEST(StringTables, PerDriveProgressTypesFormatTheirDrive) {
  const auto english = Library("en");
  ASSERT_TRUE(english);
  struct Base {
    ProgressMessageType type;
    bool describesDrive;
  };
  const Base bases[] = {{kProgressEraseDriveBase, true}, {kProgressWriteDriveBase, true}, {kProgressWriteFatBase, false}};
  for (const Base& base : bases) {
    EXPECT_EQ(ProgressTextFor(base.type).stringId, 0u) << base.type;
    std::set<std::uint32_t> fatTexts;
    for (std::int32_t n = 1; n <= kProgressPerDriveCount; ++n) {
      const ProgressTextRef ref = ProgressTextFor(base.type + n);
      std::wstring text;
      ASSERT_TRUE(english->Find(ref.stringId, &text)) << base.type + n;
      if (base.describesDrive) {
        EXPECT_EQ(ref.driveIndex, n);
        EXPECT_EQ(FormatSignature(text), "s") << base.type + n;
      } else {
        EXPECT_EQ(ref.driveIndex, -1);
        EXPECT_TRUE(fatTexts.insert(ref.stringId).second) << base.type + n;
      }
    }
  }
  EXPECT_TRUE(ProgressFillsBar(kProgressRestored));
  EXPECT_TRUE(ProgressFillsBar(kProgressFinishing));
  EXPECT_FALSE(ProgressFillsBar(kProgressFormat));
}

// Every row of the error-text table names what its rule needs: an existing
// string (in the executable's tables or the libraries) or the code's message.
TEST(ErrorTextTable, EveryRowNamesAnExistingText) {
  std::set<StStatus> seen;
  const auto english = Library("en");
  ASSERT_TRUE(english);
  for (const ErrorTextRule& rule : ErrorTextRules()) {
    EXPECT_TRUE(seen.insert(rule.status).second) << "status " << rule.status << " twice";
    EXPECT_EQ(FindErrorTextRule(rule.status), &rule);
    const bool usesString = rule.text == ErrorMainText::kString || rule.text == ErrorMainText::kStringWithRecord;
    EXPECT_EQ(usesString, rule.stringId != 0) << rule.status;
    const bool usesMessage = rule.text == ErrorMainText::kMessage || rule.text == ErrorMainText::kMessageWithDriveFile ||
                             rule.text == ErrorMainText::kSystemOrMessage ||
                             rule.details == ErrorDetails::kMessageAndRecord;
    if (usesMessage) {
      EXPECT_NE(StatusMessageId(rule.status), 0u) << "status " << rule.status << " has no message";
    }
    if (!usesString) continue;
    std::wstring text;
    if (rule.stringId >= kFirstExeStringId && rule.stringId <= kLastExeStringId) {
      EXPECT_TRUE(ExeStringFor(0x0409, rule.stringId, &text)) << rule.status;
    } else {
      EXPECT_TRUE(english->Find(rule.stringId, &text)) << rule.status;
    }
    // The record's text goes into the string's one directive.
    if (rule.text == ErrorMainText::kStringWithRecord) {
      EXPECT_EQ(FormatSignature(text), "s") << rule.status;
    }
  }
  EXPECT_EQ(FindErrorTextRule(ST_ERR_VOLUME_DISMOUNT), nullptr);
}

// The executable's named texts exist in each of its tables.
TEST(ExeStrings, EveryNamedIdHasATextInEveryTable) {
  const std::uint16_t languages[] = {0x0407, 0x0409, 0x040A, 0x040C, 0x0411, 0x0412, 0x0404, 0x0804};
  for (std::uint16_t language : languages) {
    for (std::uint32_t id : kExeStringIds) {
      EXPECT_GE(id, kFirstExeStringId);
      EXPECT_LE(id, kLastExeStringId);
      std::wstring text;
      EXPECT_TRUE(ExeStringFor(language, id, &text) && !text.empty()) << language << " lacks " << id;
    }
  }
}

}  // namespace
