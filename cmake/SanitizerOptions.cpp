// The sanitizers' options for every program of a sanitizer build (VINDEL_SANITIZE=ON), built into each executable
// so that a test, the program run by hand and the programs that tests start all run with them. The environment's
// ASAN_OPTIONS and UBSAN_OPTIONS still add to them and win where they name the same option.
//
// A report ends the program with status 86: the program's own failures end with 1 (a refused picture, say) and a
// wrong command line with 2, so a test that expects one of those never takes a sanitizer report for it. Reports of
// undefined behaviour end the program too (the build compiles them as fatal) and come with their stack.
//
// The interceptor of `__tls_get_addr` is off: the runtime of GCC 13 and older takes a dynamic TLS block that
// happens to start 16 bytes into a page for one carrying the header glibc dropped in 2.25, reads the two words
// before it as an address and a length, and the leak checker's tracer then dies of a segmentation fault at exit
// ("Tracer caught signal 11", seen after passing tests in programs running the software OpenGL driver, whose
// threads and modules take dynamic TLS). Static TLS and the threads' stacks are still scanned.
//
// The leak checker's suppressions name the place of each leak the system libraries make on their own, never a
// library that our code calls or that calls our code: a leak is suppressed when an entry names a frame of the stack
// that allocated it, so an entry naming glib, pango or SDL would also hide a leak of ours whose stack passes through
// them (an object they allocate for us, a block we allocate in a callback they call). Allocations are unwound by the
// frame pointers, which the system libraries do not keep: the stack of an allocation made inside one ends at the
// innermost frame of that library, and where that frame is an internal function of a library without symbols
// (fontconfig, libdbus), the library's file is the only name the report has for it. Unwinding by the unwinding
// tables instead (fast_unwind_on_malloc=0) would name more, but makes the UI programs several times slower and
// deadlocks in the software OpenGL driver (libgcc's unwinder allocates while it holds the lock of the frames the
// driver's compiler registered, and the allocation's own unwinding waits for that lock); it is used only by the
// keychain's tests (see Platform/Services/Keychain), whose libsecret leaks show in glib's allocator otherwise.
//
// glib hands out small blocks (GObjects among them) from slabs of its own unless G_SLICE=always-malloc, which the
// tests of a sanitizer build set, and a block leaked from a slab is never seen by the leak checker.

extern "C" {

const char* __asan_default_options() {
    return "exitcode=86:intercept_tls_get_addr=0";
}

const char* __ubsan_default_options() {
    return "exitcode=86:print_stacktrace=1";
}

const char* __lsan_default_suppressions() {
    return
        // fontconfig's configuration and the patterns pango's font maps match and keep for each font they meet.
        // Only pango and cairo call fontconfig, and fontconfig calls nothing of ours.
        "leak:libfontconfig.so\n"
        // The read buffer of the D-Bus connection SDL's video keeps for the process; only SDL calls libdbus.
        "leak:libdbus-1.so\n"
        // libsecret's items made while it searches, and the messages GDBus's worker thread reads: seen with the
        // whole stack, as the keychain's tests unwind it.
        "leak:secret_item_new_for_dbus_path\n"
        "leak:g_dbus_message_new_from_blob\n";
}

} // extern "C"
