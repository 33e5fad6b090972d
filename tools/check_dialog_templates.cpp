// Reads dialog templates as the program will, so that a broken one stops the
// build with its file and line:
//
//   check-dialog-templates FILE...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/window/dialog_template.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: check-dialog-templates FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "check-dialog-templates: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::ostringstream content;
    content << in.rdbuf();
    DialogTemplate dialog;
    std::string error;
    if (!ParseDialogTemplate(content.str(), dialog, error)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      status = 1;
    }
  }
  return status;
}
