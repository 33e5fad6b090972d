// The language of the texts, chosen as gettext programs choose theirs:
// --lang, then the first entry of LANGUAGE with a resource library (unless
// the locale is C), then LC_ALL, LC_MESSAGES and LANG; and the choice is the
// machine's user language from then on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/language.h"
#include "platform/host_machine.h"
#include "support/test_host.h"

namespace {

TEST(Language, ChosenAsGettextProgramsChoose) {
  struct Case {
    const char* lang;  // --lang
    LocaleEnvironment environment;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"", {"", "", "", "de_DE.UTF-8"}, 0x0407},
      {"", {"", "ja_JP.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8"}, 0x0411},
      {"", {"", "", "ru_RU.UTF-8", "de_DE.UTF-8"}, 0x0419},
      {"", {"ru:de", "", "", "en_US.UTF-8"}, 0x0419},
      {"", {"ru:de", "", "", "C.UTF-8"}, 0x0419},  // glibc: C.UTF-8 is no "C"
      {"", {"::sv_SE", "", "", "de_DE.UTF-8"}, 0x041D},
      // Languages the utility does not speak, or has no library for, are passed over.
      {"", {"pt_BR:xx:de", "", "", "en_US.UTF-8"}, 0x0407},
      {"", {"pl:fi", "", "", "en_US.UTF-8"}, 0x040B},
      {"", {"nl:it", "", "", "en_US.UTF-8"}, 0x0410},  // no Dutch library here
      {"", {"xx", "", "", "fr_FR.UTF-8"}, 0x040C},      // none of LANGUAGE: the locale
      {"", {"zh_TW:de", "", "", "en_US.UTF-8"}, 0x0404},
      {"", {"zh:de", "", "", "en_US.UTF-8"}, 0x0804},
      // "C" in LANGUAGE: the untranslated texts, English.
      {"", {"C:ru", "", "", "de_DE.UTF-8"}, 0x0409},
      // The C locale, or none: LANGUAGE is passed over.
      {"", {"ru:de", "C", "", "de_DE.UTF-8"}, 0x0409},
      {"", {"ru:de", "", "POSIX", ""}, 0x0409},
      {"", {"ru:de", "", "", ""}, 0x0409},
      {"", {"", "", "", ""}, 0x0409},
      // --lang before everything.
      {"fr", {"ru:de", "", "", "de_DE.UTF-8"}, 0x040C},
      {"en", {"ru:de", "ja_JP.UTF-8", "", ""}, 0x0409},
  };
  auto hasLibrary = [](std::uint16_t language) { return language != 0x0413; };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLanguage(c.lang, c.environment, hasLibrary), c.expected)
        << "--lang " << c.lang << " LANGUAGE=" << c.environment.language << " LC_ALL=" << c.environment.lcAll
        << " LC_MESSAGES=" << c.environment.lcMessages << " LANG=" << c.environment.lang;
  }
}

// The choice reaches everything after it through the machine's language.
TEST(Language, TheChoiceIsTheMachinesUserLanguage) {
  // The process's settings come back afterwards, for the tests after this one.
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value != nullptr, value != nullptr ? value : ""});
  }
  test_host::SetVariable("LANGUAGE", "sv:de");
  test_host::SetVariable("LANG", "de_DE.UTF-8");
  test_host::UnsetVariable("LC_ALL");
  test_host::UnsetVariable("LC_MESSAGES");
  EXPECT_EQ(UseUserLanguage(""), 0x041D);
  EXPECT_EQ(plat::HostMachine::Instance().SystemDefaultLangID(), 0x041D);
  EXPECT_EQ(UseUserLanguage("ja"), 0x0411);
  EXPECT_EQ(plat::HostMachine::Instance().SystemDefaultLangID(), 0x0411);
  plat::HostMachine::Instance().SetUserLanguage(0);
  EXPECT_EQ(plat::HostMachine::Instance().SystemDefaultLangID(), 0x0407);
  for (const Saved& s : saved) {
    if (s.set)
      test_host::SetVariable(s.name, s.value.c_str());
    else
      test_host::UnsetVariable(s.name);
  }
}

}  // namespace
