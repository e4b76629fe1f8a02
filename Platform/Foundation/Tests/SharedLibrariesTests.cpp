/*
 * Looks up functions in shared libraries at run time and compares them with the zlib this program
 * is linked to, then checks that failures name what is missing.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "Foundation/SharedLibraries.h"

namespace {

// The pointer types come from zlib's own declarations, so a call through the table has the right
// signature.
struct ZlibFunctions {
    decltype(&::zlibVersion) zlibVersion = nullptr;
    decltype(&::crc32) crc32 = nullptr;
};

TEST(SharedLibraries, FunctionsOfAnOpenedLibraryAreThoseOfItsDeclarations) {
    fnd::SharedLibraries libraries{"libz.so.1"};
    ZlibFunctions table;
    FND_FIND_SHARED_LIBRARY_FUNCTION(libraries, table, zlibVersion);
    FND_FIND_SHARED_LIBRARY_FUNCTION(libraries, table, crc32);
    ASSERT_TRUE(libraries.ok()) << libraries.failure();
    ASSERT_NE(table.crc32, nullptr);
    EXPECT_STREQ(table.zlibVersion(), zlibVersion());
    const unsigned char bytes[] = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value of these nine digits; the length 9 leaves out
    // the closing NUL.
    EXPECT_EQ(table.crc32(0, bytes, 9), 0xCBF43926u);
}

TEST(SharedLibraries, AMissingLibraryOrFunctionIsNamedInTheFailure) {
    fnd::SharedLibraries missing{"libz.so.1", "libvindel-no-such-library.so.7"};
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.failure().find("libvindel-no-such-library.so.7"), std::string::npos) << missing.failure();
    EXPECT_EQ(missing.find("zlibVersion"), nullptr);

    fnd::SharedLibraries zlib{"libz.so.1"};
    // A failed lookup also turns ok() false for the whole object.
    EXPECT_EQ(zlib.find("vindel_no_such_function"), nullptr);
    EXPECT_FALSE(zlib.ok());
    EXPECT_NE(zlib.failure().find("vindel_no_such_function"), std::string::npos) << zlib.failure();
}

} // namespace
