// The targets that make the shared precompiled headers (cmake/Vindel.cmake) need a source file. The targets that
// use one of those headers depend on its maker, so the makers are built too: two of them are executables, hence the
// entry point, which does nothing.
int main() {
    return 0;
}
