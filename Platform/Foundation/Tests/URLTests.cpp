#include <gtest/gtest.h>

#include "Foundation/URL.h"

namespace {

TEST(URLTest, PartsAndQueryItemsArePercentDecoded) {
    const auto url =
        fnd::URL::parse("VINDEL://Create_Sample_Notes/x%20y?filename=extra%2Ezip&flag&empty=&a+b=c%26d#top");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->hasScheme("vindel"));
    EXPECT_EQ(url->host(), "Create_Sample_Notes");
    EXPECT_EQ(url->path(), "/x y");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_EQ(url->queryItems(),
              (std::vector<fnd::URLQueryItem>{
                  {"filename", "extra.zip"}, {"flag", std::nullopt}, {"empty", ""}, {"a+b", "c&d"}}));
    EXPECT_EQ(url->valueOfQueryItem("filename"), "extra.zip");
    EXPECT_EQ(url->valueOfQueryItem("missing"), std::nullopt);

    const auto web = fnd::URL::parse("https://user@example.org:8443/samples/");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->host(), "example.org");
    EXPECT_EQ(web->port(), 8443);
    EXPECT_EQ(web->path(), "/samples/");
}

TEST(URLTest, FileURLsAndPaths) {
    const auto file = fnd::URL::fileURLWithPath("/tmp/My Notes/a#1.vindelpack");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/My%20Notes/a%231.vindelpack");
    EXPECT_EQ(file.filePath(), std::filesystem::path("/tmp/My Notes/a#1.vindelpack"));
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(fnd::URL::parse("/tmp/a.png")->filePath(), std::filesystem::path("/tmp/a.png"));
    EXPECT_EQ(fnd::URL::parse("https://x/y")->filePath(), std::nullopt);
    EXPECT_EQ(fnd::URL::parse("file://otherhost/y")->filePath(), std::nullopt);
}

TEST(URLTest, MalformedTextIsRefused) {
    for (const char* text : {"", "has space", "bad%zzescape", "x://h:99999999/", "tail%4"}) {
        EXPECT_FALSE(fnd::URL::parse(text)) << text;
    }
}

} // namespace
