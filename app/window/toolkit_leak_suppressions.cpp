// Linked into every program that starts the toolkit (StUpdaterApp, the window
// tests): the sanitizer's leak checker looks this function up by name, so it
// is compiled into each executable rather than taken from a library.
#if defined(__SANITIZE_ADDRESS__)
// The toolkit's own libraries keep allocations for the life of the process
// (type systems, font caches, the session bus): not leaks of ours. Leaks in
// the program's code are still reported.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libgdk_pixbuf-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libX11.so\n"
         "leak:libatk\n"
         "leak:libwx_\n";
}
#endif
