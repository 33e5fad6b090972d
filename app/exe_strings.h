// The string tables the executable carries itself (ids 50 to 70), in eight
// languages: 7 German, 9 English, 10 Spanish, 12 French, 17 Japanese,
// 18 Korean, 1028 Chinese (traditional), 2052 Chinese (simplified).
#pragma once

#include <cstdint>
#include <string>

// The ids of the executable's texts that the program loads.
inline constexpr std::uint32_t IDS_EXE_PRODUCT_NAME = 53;
inline constexpr std::uint32_t IDS_EXE_RESOURCE_LIBRARY_MISSING = 61;  // "Unable to load resource dll: %s"
inline constexpr std::uint32_t IDS_EXE_DETAILS_FOLD = 62;
inline constexpr std::uint32_t IDS_EXE_DETAILS_UNFOLD = 63;
inline constexpr std::uint32_t IDS_EXE_YES = 64;
inline constexpr std::uint32_t IDS_EXE_NO = 65;
inline constexpr std::uint32_t IDS_EXE_OK = 66;
inline constexpr std::uint32_t IDS_EXE_CAPTION_ERROR = 67;
inline constexpr std::uint32_t IDS_EXE_CAPTION_WARNING = 68;
inline constexpr std::uint32_t IDS_EXE_CAPTION_INFORMATION = 69;
inline constexpr std::uint32_t IDS_EXE_CAPTION_OPTION = 70;
inline constexpr std::uint32_t kExeStringIds[] = {
    IDS_EXE_PRODUCT_NAME, IDS_EXE_RESOURCE_LIBRARY_MISSING, IDS_EXE_DETAILS_FOLD,     IDS_EXE_DETAILS_UNFOLD,
    IDS_EXE_YES,          IDS_EXE_NO,                       IDS_EXE_OK,               IDS_EXE_CAPTION_ERROR,
    IDS_EXE_CAPTION_WARNING, IDS_EXE_CAPTION_INFORMATION, IDS_EXE_CAPTION_OPTION};
// The executable's own tables serve the ids from the first to the last.
inline constexpr std::uint32_t kFirstExeStringId = 50;
inline constexpr std::uint32_t kLastExeStringId = 70;

// The languages of the tables, as Windows language identifiers.
inline constexpr std::uint16_t kExeStringLanguages[] = {7, 9, 10, 12, 17, 18, 1028, 2052};

// The text of an id in exactly that table (one of kExeStringLanguages); false
// when the table has none. The build writes the tables into the Windows
// programs' own string tables from here.
bool ExeStringOf(std::uint16_t table, std::uint32_t id, std::wstring* text);

// The text of an id for a language: the exact language first, then the
// primary language's neutral table (Chinese: sublanguage 1 the traditional,
// any other the simplified table), then English. False when no table has it.
bool ExeStringFor(std::uint16_t language, std::uint32_t id, std::wstring* text);
