// fontconfig, which Qt loads to lay out the dialogs' text, keeps allocations
// for the life of the process that LeakSanitizer reports; they are not ours.
// Read only by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
