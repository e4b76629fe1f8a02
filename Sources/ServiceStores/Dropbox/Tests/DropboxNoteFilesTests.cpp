/*
 * Pins what the note file helpers derive from revs and names: a store hash, a seal digest, a free
 * prefix and a store name. Everything is built in memory, so no service takes part. The expected
 * digests are computed from the joined text, which makes order, separators and the "(null)" text
 * for a missing part count.
 */
#include <gtest/gtest.h>

#include "EXLogCapture.h"
#include "ServiceStores/Dropbox/DropboxNoteFiles.h"
#include "StringAdditions.h"

using namespace vd_dropbox;
using svc::dbx::Metadata;

namespace {

Metadata withRev(const std::string& rev) {
    Metadata m;
    m.rev = rev;
    return m;
}

TEST(DropboxNoteFiles, StoreHashIsFNV1aOfTheThreeRevs) {
    auto meta = withRev("m1"), image = withRev("i1"), thumb = withRev("t1");
    // The function's published values for "" and "a", then the concatenated revs.
    auto fnv = [](const std::string& text) {
        std::uint64_t hash = 14695981039346656037ull;
        // Unsigned, so that bytes above 127 are not sign-extended before the XOR; the product
        // wraps at 64 bits.
        for (unsigned char c : text) {
            hash = (hash ^ c) * 1099511628211ull;
        }
        return hash;
    };
    EXPECT_EQ(fnv(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(storeHashForFiles(&meta, &image, &thumb), fnv("m1i1t1"));
    EXPECT_EQ(storeHashForFiles(&meta, &image, nullptr), fnv("m1i1(null)"));
    // Swapping image and thumbnail hashes "m1t1i1", so a rev counts together with its place.
    EXPECT_NE(storeHashForFiles(&meta, &image, &thumb), storeHashForFiles(&meta, &thumb, &image));
}

TEST(DropboxNoteFiles, SealDigestsRevsAnnotationAndSortedTags) {
    auto log = EXLogCapture::add();
    auto a = withRev("a"), b = withRev("b");
    // The set sorts by byte value, so "B" comes before "a".
    EXPECT_EQ(makeSeal(&a, &b, std::string("x"), std::set<std::string>{"b", "B", "a"}), ex_hexMD5("a b x B-a-b"));
    EXPECT_EQ(log->count("Seal incomplete"), 0u);
    // An empty tag set adds empty text and is not reported; only an absent one gives "(null)" and
    // Tg.
    EXPECT_EQ(makeSeal(&a, nullptr, std::string("x"), std::set<std::string>{}), ex_hexMD5("a (null) x "));
    EXPECT_TRUE(log->contains("Seal incomplete data (Th) SEAL"));
    EXPECT_EQ(makeSeal(nullptr, nullptr, std::nullopt, std::nullopt), ex_hexMD5("(null) (null) (null) (null)"));
    EXPECT_TRUE(log->contains("Seal incomplete data (ImThAnTg) SEAL"));
}

TEST(DropboxNoteFiles, PrefixesAndNames) {
    DropboxChangeWatcher::Index index;
    EXPECT_EQ(availablePrefixForProposedPrefix("20240101-ABCD", index), "20240101-ABCD");
    index["20240101-abcd-meta.json"] = Metadata{};
    index["20240101-abcd-1-meta.json"] = Metadata{};
    index["20240101-abcd-3-image.png"] = Metadata{}; // only metadata files count
    // The keys are lower case, so the search ignores case while the result keeps the proposal's
    // own.
    EXPECT_EQ(availablePrefixForProposedPrefix("20240101-ABCD", index), "20240101-ABCD-2");
    index["20240101-abcd-2-meta.json"] = Metadata{};
    EXPECT_EQ(availablePrefixForProposedPrefix("20240101-ABCD", index), "20240101-ABCD-3");

    EXPECT_EQ(storeNameForPath("/Apps/Vindel"), "Dropbox");
    EXPECT_EQ(storeNameForPath("/apps/vindel"), "Dropbox");
    EXPECT_EQ(storeNameForPath("/Notes/Work"), "Work");
}

} // namespace
