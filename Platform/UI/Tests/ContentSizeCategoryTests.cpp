/*
 * Walks the preferred content size category through several values and checks two effects of each
 * change: the point sizes Font hands out for text styles, and the notification whose user info
 * carries the new value. The category is static state of Font, so the test expects Large at the
 * start and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "UI/Font.h"

using namespace ui;

TEST(Font, ContentSizeCategoryScalesTextStylesAndIsAnnouncedOnChange) {
    std::vector<std::string> posted;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kContentSizeCategoryDidChangeNotification, nullptr, nullptr, [&](const fnd::Notification& n) {
            posted.push_back(n.userInfo.at(kContentSizeCategoryNewValueKey).stringValue());
        });
    EXPECT_EQ(Font::preferredContentSizeCategory(), ContentSizeCategory::Large);
    struct Case {
        const char* category;
        double body, footnote;
    };
    for (const Case& c : {Case{ContentSizeCategory::ExtraSmall, 14, 10}, Case{ContentSizeCategory::Large, 17, 13},
                          Case{ContentSizeCategory::ExtraExtraExtraLarge, 23, 19}}) {
        Font::setPreferredContentSizeCategory(c.category);
        EXPECT_EQ(Font::preferredFontForTextStyle(FontTextStyle::Body)->pointSize(), c.body) << c.category;
        EXPECT_EQ(Font::preferredFontForTextStyle(FontTextStyle::Footnote)->pointSize(), c.footnote) << c.category;
    }
    Font::setPreferredContentSizeCategory(ContentSizeCategory::ExtraExtraExtraLarge); // unchanged: not posted
    EXPECT_THROW(Font::setPreferredContentSizeCategory("huge"), fnd::Exception);
    Font::setPreferredContentSizeCategory(ContentSizeCategory::Large);
    // Four posts: three from the loop and one from the return to Large. Setting the same category
    // again and the rejected "huge" add none.
    EXPECT_EQ(posted,
              (std::vector<std::string>{ContentSizeCategory::ExtraSmall, ContentSizeCategory::Large,
                                        ContentSizeCategory::ExtraExtraExtraLarge, ContentSizeCategory::Large}));
}
