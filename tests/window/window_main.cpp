// The window tests' main: wxWidgets is started on the virtual display that
// with-xvfb gives, then every test runs on the user-interface thread. Listing
// the tests needs no display.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/window/window_templates.h"
#include "resources/program_resources.h"

namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// A failed wxWidgets assertion would open a dialog and hang the test until its
// timeout: it fails the running test instead, with the toolkit's words.
void FailTheTest(const wxString& file, int line, const wxString& function, const wxString& condition,
                 const wxString& message) {
  ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "wxWidgets assertion failed in " << function.utf8_str().data() << ": " << condition.utf8_str().data()
      << (message.empty() ? "" : " (") << message.utf8_str().data() << (message.empty() ? "" : ")");
}

bool OnlyListing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (OnlyListing(argc, argv)) return RUN_ALL_TESTS();
  wxSetAssertHandler(FailTheTest);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fputs("window tests: wxWidgets could not start (no display?)\n", stderr);
    return 1;
  }
  // The program's resources and its windows' templates, as StUpdaterApp
  // loads them before its first window.
  InstallProgramResources();
  std::string error;
  if (!LoadWindowTemplates(error)) {
    std::fprintf(stderr, "window tests: %s\n", error.c_str());
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
