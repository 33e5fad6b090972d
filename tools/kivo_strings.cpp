// The translations as gettext PO files, for translators and their editors:
//
//   kivo-strings export TABLE_DIR PO_DIR
//       the readable string tables of TABLE_DIR (en.txt and <language>.txt)
//       become PO_DIR/<language>.po, one per language, and the template
//       PO_DIR/kivotumbra-reset.pot: msgctxt the text's key ("629",
//       "@device-code 0500"), msgid the English text, msgstr the translation.
//   kivo-strings template EN_TABLE POT_FILE
//       only the template, from the English table: after a change of an
//       English text, `msgmerge --update LANG.po POT_FILE` marks its
//       translations fuzzy until a translator has looked at them.
//   kivo-strings import PO_DIR EN_TABLE OUT_DIR
//       the PO files become OUT_DIR/<language>.txt beside a copy of the
//       English table, which make-resources builds the libraries from.
//   kivo-strings rc TABLE_DIR OUT_DIR
//       the tables of TABLE_DIR (those import wrote) become resource scripts
//       OUT_DIR/<language>.rc, from which the Windows build's resource
//       compiler makes each res.dll: one STRINGTABLE in the language's
//       LANGUAGE, the device error texts composed as make-resources composes
//       them, the texts in UTF-8 (#pragma code_page(65001)), stored UTF-16.
//   kivo-strings exe-rc OUT_FILE
//       the executable's own tables (ids 50 to 70, app/exe_strings.cpp), one
//       STRINGTABLE per language, for the Windows programs' resource scripts.
//
// PO files are read and written with the gettext library (libgettextpo).
// An import refuses a PO file that lacks a text, has a fuzzy or empty one,
// names a key the English table lacks, or translates an English text that
// has changed since; make-resources then checks the ids and %-directives.
#include <gettext-po.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/exe_strings.h"
#include "tools/device_error_texts.h"
#include "tools/string_table_key.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDomainFile = "kivotumbra-reset.pot";

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "kivo-strings: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

std::string Trim(const std::string& s) { return TrimTableText(s); }

std::string Unescape(const std::string& text, const std::string& where) {
  std::string out;
  const std::string fault = UnescapeTableText(text, out);
  if (!fault.empty()) Fail(where, fault);
  return out;
}

// The table form of a text: line breaks, tabs and backslashes escaped, and
// the blanks at its ends, which the table's reader would trim.
std::string Escape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == ' ' && (i == 0 || i + 1 == text.size())) out += "\\s";
    else out.push_back(c);
  }
  return out;
}

struct Entry {
  std::string key;   // "629", "@device-code 0500"
  std::string name;  // the English table's IDS_ name, if any
  std::string text;  // unescaped
};

// A readable string table, in its order.
std::vector<Entry> ReadTable(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path.string(), "cannot be read");
  std::vector<Entry> entries;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path.filename().string() + ":" + std::to_string(number);
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos) Fail(where, "expected \"id = text\"");
    Entry e;
    e.key = Trim(trimmed.substr(0, eq));
    if (e.key[0] != '@') {
      const std::size_t blank = e.key.find_first_of(" \t");
      if (blank != std::string::npos) {
        e.name = Trim(e.key.substr(blank));
        e.key = e.key.substr(0, blank);
      }
    }
    e.text = Unescape(Trim(trimmed.substr(eq + 1)), where);
    entries.push_back(e);
  }
  return entries;
}

// The gettext library's reports: a warning is shown, an error ends the run.
std::string currentFile;
void OnError(int severity, po_message_t, const char* filename, std::size_t lineno, std::size_t, int,
             const char* text) {
  std::string where = filename != nullptr ? fs::path(filename).filename().string() : currentFile;
  if (filename != nullptr && lineno != static_cast<std::size_t>(-1)) where += ":" + std::to_string(lineno);
  if (severity == PO_SEVERITY_WARNING) {
    std::fprintf(stderr, "kivo-strings: %s: warning: %s\n", where.c_str(), text);
    return;
  }
  Fail(where, text);
}
void OnError2(int severity, po_message_t m1, const char* f1, std::size_t l1, std::size_t c1, int p1, const char* t1,
              po_message_t, const char*, std::size_t, std::size_t, int, const char*) {
  OnError(severity, m1, f1, l1, c1, p1, t1);
}
const po_xerror_handler kHandler = {OnError, OnError2};

std::string Header(const std::string& language) {
  return "Project-Id-Version: kivotumbra-reset\n"
         "PO-Revision-Date: 2026-12-18 00:00+0000\n"
         "Last-Translator: Kivo tumbra translators <translators@orvex.example>\n"
         "Language-Team: " + (language.empty() ? std::string("none") : language) + "\n"
         "Language: " + language + "\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\n"
         "Content-Transfer-Encoding: 8bit\n";
}

void WritePo(const fs::path& path, const std::string& language, const std::vector<Entry>& english,
             const std::map<std::string, std::string>* translation) {
  po_file_t file = po_file_create();
  po_message_iterator_t it = po_message_iterator(file, nullptr);
  po_message_t header = po_message_create();
  po_message_set_msgid(header, "");
  po_message_set_msgstr(header, Header(language).c_str());
  po_message_insert(it, header);
  for (const Entry& e : english) {
    po_message_t m = po_message_create();
    if (!e.name.empty()) po_message_set_extracted_comments(m, e.name.c_str());
    po_message_set_msgctxt(m, e.key.c_str());
    po_message_set_msgid(m, e.text.c_str());
    // The %-directives of a format must match the English ones: msgfmt
    // --check and the translators' editors check them.
    if (e.text.find('%') != std::string::npos) po_message_set_format(m, "c-format", 1);
    std::string text;
    if (translation != nullptr) {
      auto found = translation->find(e.key);
      if (found == translation->end()) Fail(language + ".txt", "no text for " + e.key);
      text = found->second;
    }
    po_message_set_msgstr(m, text.c_str());
    po_message_insert(it, m);
  }
  po_message_iterator_free(it);
  currentFile = path.filename().string();
  if (po_file_write(file, path.c_str(), &kHandler) == nullptr) Fail(path.string(), "cannot be written");
  po_file_free(file);
}

int Export(const fs::path& tables, const fs::path& poDir) {
  const std::vector<Entry> english = ReadTable(tables / "en.txt");
  fs::create_directories(poDir);
  WritePo(poDir / kDomainFile, "", english, nullptr);
  for (const auto& item : fs::directory_iterator(tables)) {
    const fs::path& path = item.path();
    if (path.extension() != ".txt" || path.stem() == "en") continue;
    std::map<std::string, std::string> translation;
    for (const Entry& e : ReadTable(path)) translation[e.key] = e.text;
    WritePo(poDir / (path.stem().string() + ".po"), path.stem().string(), english, &translation);
  }
  return 0;
}

int Import(const fs::path& poDir, const fs::path& englishTable, const fs::path& out) {
  const std::vector<Entry> english = ReadTable(englishTable);
  std::map<std::string, const Entry*> byKey;
  for (const Entry& e : english) byKey[e.key] = &e;
  fs::create_directories(out);
  fs::copy_file(englishTable, out / "en.txt", fs::copy_options::overwrite_existing);
  for (const auto& item : fs::directory_iterator(poDir)) {
    const fs::path& path = item.path();
    if (path.extension() != ".po") continue;
    const std::string name = path.filename().string();
    currentFile = name;
    po_file_t file = po_file_read(path.c_str(), &kHandler);
    if (file == nullptr) Fail(name, "cannot be read");
    std::map<std::string, std::string> texts;
    po_message_iterator_t it = po_message_iterator(file, nullptr);
    for (po_message_t m; (m = po_next_message(it)) != nullptr;) {
      if (po_message_is_obsolete(m)) continue;
      const std::string id = po_message_msgid(m);
      if (id.empty() && po_message_msgctxt(m) == nullptr) continue;  // the header
      const char* context = po_message_msgctxt(m);
      if (context == nullptr) Fail(name, "a message without its key (msgctxt): \"" + id + "\"");
      const std::string key = context;
      auto source = byKey.find(key);
      if (source == byKey.end()) Fail(name, key + " is not in the English table");
      if (source->second->text != id)
        Fail(name, key + " translates an older English text: update its msgid and translation");
      if (po_message_is_fuzzy(m)) Fail(name, key + " is marked fuzzy");
      const std::string text = po_message_msgstr(m);
      if (text.empty()) Fail(name, key + " is not translated");
      texts[key] = text;
    }
    po_message_iterator_free(it);
    po_file_free(file);
    const std::string language = path.stem().string();
    std::ostringstream table;
    table << "# The " << language << " texts of the resource library, made by kivo-strings import from\n"
          << "# resources/po/" << name << ": edit that file, not this one.\n";
    for (const Entry& e : english) {
      auto found = texts.find(e.key);
      if (found == texts.end()) Fail(name, "no text for " + e.key);
      table << e.key << " = " << Escape(found->second) << "\n";
    }
    const fs::path target = out / (language + ".txt");
    // Rewritten only when it changes, so that the libraries are not rebuilt for nothing.
    std::ifstream old(target, std::ios::binary);
    std::ostringstream before;
    before << old.rdbuf();
    if (before.str() != table.str()) {
      std::ofstream write(target, std::ios::binary | std::ios::trunc);
      write << table.str();
      if (!write) Fail(target.string(), "cannot be written");
    }
  }
  return 0;
}

// The Windows language identifier of each library's language (its folder
// name), which the resource compiler stores with its texts.
const std::map<std::string, unsigned> kLanguageIds = {
    {"da", 0x0406}, {"de", 0x0407}, {"en", 0x0409}, {"es", 0x0C0A}, {"fi", 0x040B},
    {"fr", 0x040C}, {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412}, {"nb", 0x0414},
    {"nl", 0x0413}, {"ru", 0x0419}, {"sv", 0x041D}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}};

// A text as a string of a resource script: the quote doubled, the
// backslash, line breaks and tabs escaped as the resource compiler reads them.
std::string RcString(const std::string& text, const std::string& where) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += "\"\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Fail(where, "a control character in a text");
    else out.push_back(c);
  }
  return out + "\"";
}

std::string LanguageLine(unsigned id) {
  char line[64];
  std::snprintf(line, sizeof line, "LANGUAGE 0x%02X, 0x%02X\n", id & 0x3FFu, id >> 10);
  return line;
}

std::string StringTable(unsigned language, const std::map<std::uint32_t, std::string>& texts, const std::string& where) {
  std::string out = LanguageLine(language) + "STRINGTABLE\nBEGIN\n";
  for (const auto& [id, text] : texts) out += "  " + std::to_string(id) + ", " + RcString(text, where) + "\n";
  return out + "END\n";
}

// Written only when it changes, so that the resource compiler runs only then.
void WriteIfChanged(const fs::path& target, const std::string& content) {
  std::ifstream old(target, std::ios::binary);
  std::ostringstream before;
  before << old.rdbuf();
  if (old && before.str() == content) return;
  old.close();
  std::ofstream write(target, std::ios::binary | std::ios::trunc);
  write << content;
  if (!write) Fail(target.string(), "cannot be written");
}

// A table's texts by id, the device error texts composed.
std::map<std::uint32_t, std::string> LibraryTexts(const fs::path& path) {
  const std::string where = path.filename().string();
  std::map<std::uint32_t, std::string> texts;
  DeviceErrorTexts device;
  for (const Entry& e : ReadTable(path)) {
    if (e.key == "@device-error") {
      device.format = e.text;
    } else if (e.key.rfind("@device-category ", 0) == 0) {
      device.categories[static_cast<unsigned>(std::stoul(e.key.substr(17), nullptr, 16))] = e.text;
    } else if (e.key.rfind("@device-code ", 0) == 0) {
      device.codes[static_cast<unsigned>(std::stoul(e.key.substr(13), nullptr, 16))] = e.text;
    } else {
      StringTableKey key;
      const std::string fault = ParseStringTableKey(e.key, KeyNames::kNone, key);
      if (!fault.empty()) Fail(where, fault);
      if (key.id > 0xFFFF) Fail(where, "id " + e.key + " is beyond a string table's ids (0 to 65535)");
      if (!texts.emplace(key.id, e.text).second) Fail(where, "id " + e.key + " given twice");
    }
  }
  const std::string fault = ComposeDeviceErrorTexts(device, texts);
  if (!fault.empty()) Fail(where, fault);
  return texts;
}

int ResourceScripts(const fs::path& tables, const fs::path& out) {
  const std::map<std::uint32_t, std::string> english = LibraryTexts(tables / "en.txt");
  fs::create_directories(out);
  for (const auto& item : fs::directory_iterator(tables)) {
    const fs::path& path = item.path();
    if (path.extension() != ".txt") continue;
    const std::string language = path.stem().string();
    const std::string where = path.filename().string();
    auto id = kLanguageIds.find(language);
    if (id == kLanguageIds.end()) Fail(where, "no Windows language identifier is known for " + language);
    const std::map<std::uint32_t, std::string> texts = LibraryTexts(path);
    for (const auto& [number, text] : english)
      if (!texts.count(number)) Fail(where, "no text for id " + std::to_string(number));
    for (const auto& [number, text] : texts)
      if (!english.count(number)) Fail(where, "id " + std::to_string(number) + " is not in the English table");
    WriteIfChanged(out / (language + ".rc"),
                   "// The " + language + " texts of the resource library, made by kivo-strings rc from " + where +
                       ":\n// edit resources/po/" + language + ".po (English: resources/strings/en.txt), not this.\n"
                       "#pragma code_page(65001)\n" + StringTable(id->second, texts, where));
  }
  return 0;
}

// A wide text as UTF-8 (wchar_t holds a whole character here).
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (const wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

int ExecutableScript(const fs::path& target) {
  std::string script =
      "// The executable's own string tables (ids 50 to 70), made by kivo-strings exe-rc from\n"
      "// app/exe_strings.cpp: edit that file, not this.\n#pragma code_page(65001)\n";
  for (const std::uint16_t language : kExeStringLanguages) {
    std::map<std::uint32_t, std::string> texts;
    for (std::uint32_t id = kFirstExeStringId; id <= kLastExeStringId; ++id) {
      std::wstring text;
      if (ExeStringOf(language, id, &text)) texts[id] = Utf8(text);
    }
    script += StringTable(language, texts, "app/exe_strings.cpp");
  }
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  WriteIfChanged(target, script);
  return 0;
}

}  // namespace

// The gettext library keeps some of its allocations past po_file_free: not
// leaks of ours, which the leak checker still reports.
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_STRINGS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_STRINGS_ASAN 1
#endif
#endif
#if defined(KIVO_STRINGS_ASAN)
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libgettextpo.so\n"; }
#endif

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "export" && argc == 4) return Export(argv[2], argv[3]);
  if (command == "import" && argc == 5) return Import(argv[2], argv[3], argv[4]);
  if (command == "rc" && argc == 4) return ResourceScripts(argv[2], argv[3]);
  if (command == "exe-rc" && argc == 3) return ExecutableScript(argv[2]);
  if (command == "template" && argc == 4) {
    WritePo(argv[3], "", ReadTable(argv[2]), nullptr);
    return 0;
  }
  std::fprintf(stderr,
               "usage: kivo-strings export TABLE_DIR PO_DIR\n"
               "       kivo-strings template EN_TABLE POT_FILE\n"
               "       kivo-strings import PO_DIR EN_TABLE OUT_DIR\n"
               "       kivo-strings rc TABLE_DIR OUT_DIR\n"
               "       kivo-strings exe-rc OUT_FILE\n");
  return 2;
}
