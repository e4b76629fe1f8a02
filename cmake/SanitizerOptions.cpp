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
// The leak checker's suppressions cover only the process-lifetime caches of system libraries (the font
// configuration and pango's font map, glib's type system, D-Bus, SDL's audio drivers), which are never freed by
// design. Built in, they hold for every program alike, however it is started.

extern "C" {

const char* __asan_default_options() {
    return "exitcode=86:intercept_tls_get_addr=0";
}

const char* __ubsan_default_options() {
    return "exitcode=86:print_stacktrace=1";
}

const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libSDL2\n"
           "leak:libasound.so\n"
           "leak:libpulse\n";
}

} // extern "C"
