// Where a test finds the files of the checkout it was built from (Resources/, testdata/, its own Tests/ folder) and the
// programs of its build folder. They are found as the test runs, not written into it as absolute paths when it is
// compiled: an absolute path in the compiler's command line differs in every checkout, so the compiler cache could not
// share one test object between two of them (scripts/test builds a fresh copy of the repository each run). What the
// command line holds now is the same everywhere: a path inside the checkout or inside the build folder.
//
// Every test program's files include this header first (the build forces it in), so the names below read as the
// paths they stand for.
#pragma once

namespace fnd::test {

// The path of `relative` inside the checkout the running program was built from. The build folder is the nearest
// folder above the running program that holds a CMakeCache.txt, the checkout the source folder that file names; a
// program that finds neither stops with a message saying so. The text lives as long as the program.
const char* checkoutPath(const char* relative);

// The path of `relative` inside the running program's build folder.
const char* buildPath(const char* relative);

} // namespace fnd::test

#define VINDEL_RESOURCES_DIR (::fnd::test::checkoutPath("Resources"))
#define VINDEL_TESTDATA_DIR (::fnd::test::checkoutPath("testdata"))
#define VINDEL_SAMPLE_PICTURE (::fnd::test::checkoutPath("Resources/Samples/handwritten-page.jpg"))
#define VINDEL_DESKTOP_ENTRY (::fnd::test::checkoutPath("Resources/desktop/vindel.desktop"))
// The build names the test program's own Tests/ folder, and the programs it runs, by their place in the checkout and
// in the build folder.
#ifdef VINDEL_TESTS_FOLDER
#define VINDEL_TESTS_DIR (::fnd::test::checkoutPath(VINDEL_TESTS_FOLDER))
#endif
#ifdef VINDEL_EXECUTABLE_IN_BUILD
#define VINDEL_EXECUTABLE (::fnd::test::buildPath(VINDEL_EXECUTABLE_IN_BUILD))
#endif
#ifdef VINDEL_SCREENS_EXECUTABLE_IN_BUILD
#define VINDEL_SCREENS_EXECUTABLE (::fnd::test::buildPath(VINDEL_SCREENS_EXECUTABLE_IN_BUILD))
#endif
