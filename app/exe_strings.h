// The string tables the executable carries itself (ids 50 to 70), in eight
// languages: 7 German, 9 English, 10 Spanish, 12 French, 17 Japanese,
// 18 Korean, 1028 Chinese (traditional), 2052 Chinese (simplified).
#pragma once

#include <cstdint>
#include <string>

// The text of an id for a language: the exact language first, then the
// primary language's neutral table (Chinese: sublanguage 1 the traditional,
// any other the simplified table), then English. False when no table has it.
bool ExeStringFor(std::uint16_t language, std::uint32_t id, std::wstring* text);
