/*
 * Holds the executable's own texts as a two-level map, from language identifier to id to text, and
 * looks them up. Both public functions go through From, which reads exactly one table;
 * ExeStringFor calls it again with other tables when the first has no answer. The map is built at
 * the first lookup and not changed afterwards.
 */
#include "app/exe_strings.h"

#include <map>
#include <utility>

namespace {

using Table = std::map<std::uint32_t, const wchar_t*>;

const std::map<std::uint16_t, Table>& Tables() {
  // The English table (9) alone covers 50 to 70 without a gap; the others hold 53 and 61 to 70, so
  // id 59 exists only in English.
  static const std::map<std::uint16_t, Table> tables = {
      {9,
       {{50, L"Kivo tumbra"}, {51, L"Orvex Computer, Inc."}, {52, L"Kivo tumbra Setup"},
        {53, L"Kivo tumbra Reset Utility"}, {54, L"Kivo tumbra Updater"}, {55, L"Orvex"}, {56, L"Kivo"},
        {57, L"Kivo tumbra Installer"}, {58, L"Kivo tumbra Uninstaller"}, {59, L"Kivo Recovery Driver"},
        {60, L"Kivo Mass Storage Driver"}, {61, L"Unable to load resource dll: %s"}, {62, L"&Details \u00ab"},
        {63, L"&Details \u00bb"}, {64, L"&Yes"}, {65, L"&No"}, {66, L"&OK"}, {67, L"Error"}, {68, L"Warning"},
        {69, L"Information"}, {70, L"Option"}}},
      {7,
       {{53, L"Updater"}, {61, L"Ressource dll : %s konnte nicht geladen werden"}, {62, L"&Details \u00ab"},
        {63, L"&Details \u00bb"}, {64, L"&Ja"}, {65, L"&Nein"}, {66, L"&OK"}, {67, L"Fehler"}, {68, L"Warnung"},
        {69, L"Informationen"}, {70, L"Option"}}},
      {10,
       {{53, L"Updater"}, {61, L"No se pudo cargar la dll de recursos: %s"}, {62, L"&Detalles \u00ab"},
        {63, L"&Detalles \u00bb"}, {64, L"&S\u00ed"}, {65, L"&No"}, {66, L"&Aceptar"}, {67, L"Error"},
        {68, L"Advertencia"}, {69, L"Informaci\u00f3n"}, {70, L"Opci\u00f3n"}}},
      {12,
       {{53, L"Updater"}, {61, L"Impossible de charger la DLL de ressource  %s"}, {62, L"&D\u00e9tails \u00ab"},
        {63, L"&D\u00e9tails \u00bb"}, {64, L"&Oui"}, {65, L"&Non"}, {66, L"&OK"}, {67, L"Erreur"},
        {68, L"Attention"}, {69, L"Informations"}, {70, L"Options"}}},
      {17,
       {{53, L"Updater"}, {61, L"\u30ea\u30bd\u30fc\u30b9 DLL \u3092\u8aad\u307f\u8fbc\u3081\u307e\u305b\u3093\u3067\u3057\u305f: %s"},
        {62, L"\u8a73\u7d30(&D) \u00ab"}, {63, L"\u8a73\u7d30(&D) \u00bb"}, {64, L"\u306f\u3044(&Y)"},
        {65, L"\u3044\u3044\u3048(&N)"}, {66, L"OK(&O)"}, {67, L"\u30a8\u30e9\u30fc"}, {68, L"\u8b66\u544a"},
        {69, L"\u60c5\u5831"}, {70, L"\u30aa\u30d7\u30b7\u30e7\u30f3"}}},
      {18,
       {{53, L"Updater"}, {61, L"\ub9ac\uc18c\uc2a4 DLL\uc744 \ubd88\ub7ec\uc62c \uc218 \uc5c6\uc2b5\ub2c8\ub2e4: %s"},
        {62, L"\uc790\uc138\ud788(&D) \u00ab"}, {63, L"\uc790\uc138\ud788(&D) \u00bb"}, {64, L"\uc608(&Y)"},
        {65, L"\uc544\ub2c8\uc694(&N)"}, {66, L"\ud655\uc778(&O)"}, {67, L"\uc624\ub958"}, {68, L"\uacbd\uace0"},
        {69, L"\uc815\ubcf4"}, {70, L"\uc635\uc158"}}},
      {1028,
       {{53, L"Updater"}, {61, L"\u7121\u6cd5\u8f09\u5165\u8cc7\u6e90 DLL\uff1a%s"},
        {62, L"\u8a73\u7d30\u8cc7\u6599(&D) \u00ab"}, {63, L"\u8a73\u7d30\u8cc7\u6599(&D) \u00bb"},
        {64, L"\u662f(&Y)"}, {65, L"\u5426(&N)"}, {66, L"\u78ba\u5b9a(&O)"}, {67, L"\u932f\u8aa4"},
        {68, L"\u8b66\u544a"}, {69, L"\u8cc7\u8a0a"}, {70, L"\u9078\u9805"}}},
      {2052,
       {{53, L"Updater"}, {61, L"\u65e0\u6cd5\u52a0\u8f7d\u8d44\u6e90 DLL\uff1a%s"},
        {62, L"\u8be6\u7ec6\u4fe1\u606f(&D) \u00ab"}, {63, L"\u8be6\u7ec6\u4fe1\u606f(&D) \u00bb"},
        {64, L"\u662f(&Y)"}, {65, L"\u5426(&N)"}, {66, L"\u786e\u5b9a(&O)"}, {67, L"\u9519\u8bef"},
        {68, L"\u8b66\u544a"}, {69, L"\u4fe1\u606f"}, {70, L"\u9009\u9879"}}},
  };
  return tables;
}

// Leaves *text untouched when the table or the id is absent, so a caller can try one table after
// another with the same pointer. A hit writes through text, which must not be null.
bool From(std::uint16_t language, std::uint32_t id, std::wstring* text) {
  const auto& tables = Tables();
  auto table = tables.find(language);
  if (table == tables.end()) return false;
  auto entry = table->second.find(id);
  if (entry == table->second.end()) return false;
  *text = entry->second;
  return true;
}

}  // namespace

// A gap is reported, not filled: table 7 with id 59 gives false although English has that id.
bool ExeStringOf(std::uint16_t table, std::uint32_t id, std::wstring* text) { return From(table, id, text); }

bool ExeStringFor(std::uint16_t language, std::uint32_t id, std::wstring* text) {
  // The low ten bits are the primary language, the bits above them the sublanguage: 0x0407 splits
  // into 7 and 1.
  const std::uint16_t primary = language & 0x3FF;
  const std::uint16_t sublanguage = static_cast<std::uint16_t>(language >> 10);
  if (From(language, id, text)) return true;
  // There is no table 4, so the sublanguage has to pick one: 0x0C04 has sublanguage 3 and reads
  // 2052.
  if (primary == 4) return From(sublanguage == 1 ? 1028 : 2052, id, text);
  // 0x0C07 is no key of the map, but its primary language 7 is, so it gets the German texts.
  if (From(primary, id, text)) return true;
  return From(9, id, text);
}
