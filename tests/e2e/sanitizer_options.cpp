// LeakSanitizer options of the end-to-end binary, which loads the plug-in with dlopen.
//
// The sanitizer runtime of this toolchain finds a dlopen'ed module's thread-local block by a
// guess at an old C library's layout (a header just before a block that starts 16 bytes into a
// page). When the module's block happens to lie there, the leak check at exit reads a made-up
// range and crashes, whether or not anything leaked. Thread-local storage is therefore not
// scanned: that can only add reports (a block held only from thread-local storage would show
// as a leak), never hide one.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_options() {
    return "use_tls=0";
}
