#include <gtest/gtest.h>

#include "Foundation/TypeIdentifiers.h"

namespace uti = fnd::TypeIdentifiers;

TEST(TypeIdentifiers, ConformanceIsTransitiveAndOneWay) {
    struct Case {
        const char* identifier;
        const char* parent;
        bool conforms;
    };
    const Case cases[] = {
        {"public.png", "public.png", true},
        {"public.png", "public.image", true},
        {"public.png", "public.data", true},
        {"public.png", "public.item", true},
        {"public.png", "public.content", true},
        {"public.image", "public.png", false},
        {"public.png", "public.jpeg", false},
        {"public.json", "public.text", true},
        {"public.plain-text", "public.data", true},
        {"com.morvane.vindel.notearchive", "public.zip-archive", true},
        {"com.morvane.vindel.notearchive", "com.pkware.zip-archive", true},
        {"com.morvane.vindel.notearchive", "public.data", true},
        {"com.morvane.vindel.notepackage", "public.zip-archive", true},
        {"com.morvane.vindel.notearchive", "public.image", false},
        {"public.folder", "public.directory", true},
        {"public.folder", "public.data", false},
        {"PUBLIC.PNG", "public.Image", true},
        {"com.example.undeclared", "public.data", false},
        {"com.example.undeclared", "com.example.undeclared", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uti::conformsTo(c.identifier, c.parent), c.conforms) << c.identifier << " -> " << c.parent;
    }
}

TEST(TypeIdentifiers, TagLookups) {
    struct Case {
        const char* extension;
        const char* identifier;
    };
    const Case cases[] = {
        {"png", "public.png"},
        {"JPG", "public.jpeg"},
        {"jpeg", "public.jpeg"},
        {"tif", "public.tiff"},
        {"pdf", "com.adobe.pdf"},
        {"zip", "public.zip-archive"},
        {"txt", "public.plain-text"},
        {"json", "public.json"},
        {"plist", "com.apple.property-list"},
        {"xml", "public.xml"},
        {"vindelpack", "com.morvane.vindel.notearchive"},
        {"vindelzar", "com.morvane.vindel.notepackage"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uti::preferredIdentifierForExtension(c.extension), c.identifier) << c.extension;
    }
    EXPECT_EQ(uti::preferredIdentifierForMIMEType("Image/PNG"), "public.png");
    EXPECT_EQ(uti::preferredIdentifierForMIMEType("text/xml"), "public.xml");
    EXPECT_EQ(uti::preferredExtension("public.jpeg"), "jpeg");
    EXPECT_EQ(uti::preferredExtension("com.morvane.vindel.notearchive"), "vindelpack");
    EXPECT_EQ(uti::preferredExtension("public.data"), std::nullopt);
    EXPECT_EQ(uti::preferredMIMEType("public.png"), "image/png");
    EXPECT_EQ(uti::preferredMIMEType("com.morvane.vindel.notearchive"), std::nullopt);
    EXPECT_EQ(uti::preferredMIMEType("com.example.undeclared"), std::nullopt);
}

TEST(TypeIdentifiers, UnknownTagsGetStableDynamicIdentifiers) {
    const std::string identifier = uti::preferredIdentifierForExtension("Foo Bar");
    EXPECT_EQ(identifier.rfind("dyn.", 0), 0u) << identifier;
    EXPECT_EQ(uti::preferredIdentifierForExtension("foo bar"), identifier);
    EXPECT_EQ(identifier.find(' '), std::string::npos);
    EXPECT_EQ(uti::preferredExtension(identifier), "foo bar");
    EXPECT_TRUE(uti::conformsTo(identifier, "public.data"));
    EXPECT_TRUE(uti::conformsTo(identifier, "public.item"));
    EXPECT_FALSE(uti::conformsTo(identifier, "public.content"));

    const std::string mime = uti::preferredIdentifierForMIMEType("application/x-unknown");
    EXPECT_EQ(mime.rfind("dyn.", 0), 0u) << mime;
    EXPECT_NE(mime, identifier);
    EXPECT_EQ(uti::preferredMIMEType(mime), "application/x-unknown");
    EXPECT_EQ(uti::preferredExtension(mime), std::nullopt);
}
