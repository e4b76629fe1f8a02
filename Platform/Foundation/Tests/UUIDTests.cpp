#include <gtest/gtest.h>

#include <set>

#include "Foundation/UUID.h"

namespace {

TEST(UUID, NewIdentifiersAreDistinctRandomVersion4) {
    std::set<fnd::UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        fnd::UUID uuid;
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(UUID, TextFormRoundTripsInUpperCase) {
    fnd::UUID uuid;
    const std::string s = uuid.string();
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s.find_first_of("abcdef"), std::string::npos) << s;
    EXPECT_EQ(fnd::UUID::fromString(s), uuid);

    auto parsed = fnd::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(parsed->bytes()[0], 0xE6);
    EXPECT_EQ(parsed->bytes()[15], 0x5F);
}

TEST(UUID, MalformedTextIsRefused) {
    for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
                             "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"}) {
        EXPECT_FALSE(fnd::UUID::fromString(text)) << text;
    }
}

} // namespace
