#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "Foundation/Error.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"

using fnd::Array;
using fnd::Data;
using fnd::Dictionary;
using fnd::UserDefaults;
using fnd::Value;

namespace {

// Each test gets its own sandbox root, so preferences files start absent.
class UserDefaultsTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/defaults-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        fnd::Sandbox::setRoot(root_);
        UserDefaults::resetStandard();
    }
    void TearDown() override {
        UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }

    static Data fileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root_;
};

TEST_F(UserDefaultsTest, ArgumentsWinOverPersistentValuesWhichWinOverRegisteredOnes) {
    UserDefaults defaults("test.precedence");
    defaults.registerDefaults({{"k", Value("registered")}, {"onlyRegistered", Value(5)}});
    EXPECT_EQ(defaults.objectForKey("k"), Value("registered"));

    defaults.setObject("k", Value("persistent"));
    EXPECT_EQ(defaults.objectForKey("k"), Value("persistent"));

    defaults.setArguments({"program", "-k", "argument"});
    EXPECT_EQ(defaults.objectForKey("k"), Value("argument"));

    // Removing the persistent value uncovers the registered one once the argument is gone.
    defaults.removeObject("k");
    EXPECT_EQ(defaults.objectForKey("k"), Value("argument"));
    defaults.setArguments({});
    EXPECT_EQ(defaults.objectForKey("k"), Value("registered"));

    // A later registration replaces an earlier one for the same key.
    defaults.registerDefaults({{"k", Value("registered again")}});
    EXPECT_EQ(defaults.objectForKey("k"), Value("registered again"));
    EXPECT_EQ(defaults.integerForKey("onlyRegistered"), 5);
    EXPECT_TRUE(defaults.objectForKey("absent").isNull());
    EXPECT_FALSE(defaults.boolForKey("absent"));
    EXPECT_FALSE(defaults.stringForKey("absent"));
}

TEST_F(UserDefaultsTest, PersistentValuesSurviveANewInstance) {
    const Value nested(
        Dictionary{{"list", Value(Array{Value(1), Value(2.5), Value("x")})}, {"blob", Value(Data{0, 9})}});
    {
        UserDefaults defaults("test.persist");
        defaults.setBool("flag", true);
        defaults.setInteger("count", std::int64_t{1} << 40);
        defaults.setDouble("ratio", 0.25);
        defaults.setObject("when", Value(fnd::Date{12345}));
        defaults.setObject("nested", nested);
        defaults.setObject("gone", Value("soon"));
        defaults.removeObject("gone");
        defaults.registerDefaults({{"registered", Value(1)}});
        defaults.setArguments({"-argument", "1"});
    }
    UserDefaults again("test.persist");
    EXPECT_TRUE(again.boolForKey("flag"));
    EXPECT_EQ(again.integerForKey("count"), std::int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(again.doubleForKey("ratio"), 0.25);
    EXPECT_EQ(again.dateForKey("when"), fnd::Date{12345});
    EXPECT_EQ(again.objectForKey("nested"), nested);
    // Only the persistent domain is stored.
    EXPECT_EQ(again.persistentDomain().size(), 5u);
    EXPECT_TRUE(again.objectForKey("registered").isNull());
    EXPECT_TRUE(again.objectForKey("argument").isNull());

    // The file is an ordinary property list in the sandbox's Preferences folder.
    EXPECT_EQ(again.plistPath(), fnd::Sandbox::path(fnd::Sandbox::Folder::Preferences) / "test.persist.plist");
    auto onDisk = fnd::readPropertyListFile(again.plistPath());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ((*onDisk)["flag"], Value(true));
}

TEST_F(UserDefaultsTest, OnlyChangesRewriteTheFile) {
    // Each write replaces the file by a new one (written aside and renamed), so its inode tells whether it was
    // written again.
    auto inode = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_ino) : -1LL;
    };
    {
        UserDefaults defaults("test.writes");
        const std::filesystem::path path = defaults.plistPath();
        // Removing what is absent from a domain never written still writes it once.
        defaults.removeObject("absent");
        const long long first = inode(path);
        ASSERT_NE(first, -1);
        defaults.setBool("flag", true);
        const long long second = inode(path);
        EXPECT_NE(second, first);
        defaults.setBool("flag", true);
        defaults.removeObject("absent");
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(inode(path), second);
        defaults.setInteger("flag", 1);
        EXPECT_NE(inode(path), second) << "a number is another value than a boolean";
    }
    UserDefaults again("test.writes");
    const long long loaded = inode(again.plistPath());
    again.setInteger("flag", 1);
    EXPECT_EQ(inode(again.plistPath()), loaded) << "the file read at start holds the domain";
    again.setInteger("flag", 2);
    EXPECT_NE(inode(again.plistPath()), loaded);
    EXPECT_EQ(UserDefaults("test.writes").integerForKey("flag"), 2);
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeTheirPlatformCounterparts) {
    UserDefaults defaults("test.typed");
    defaults.setObject("yesText", Value("YES"));
    defaults.setObject("number", Value(42));
    defaults.setObject("numberText", Value("17"));
    EXPECT_TRUE(defaults.boolForKey("yesText"));
    EXPECT_EQ(defaults.stringForKey("number"), "42");
    EXPECT_EQ(defaults.integerForKey("numberText"), 17);
    EXPECT_FALSE(defaults.dateForKey("number"));
    EXPECT_EQ(defaults.stringForKey("yesText"), "YES");
}

TEST_F(UserDefaultsTest, CorruptFileIsKeptAsideAndTreatedAsEmpty) {
    const auto path = fnd::Sandbox::path(fnd::Sandbox::Folder::Preferences) / "test.corrupt.plist";
    const std::string damaged = "bplist00 this is not what it claims";
    std::ofstream(path, std::ios::binary) << damaged;

    UserDefaults defaults("test.corrupt");
    EXPECT_TRUE(defaults.persistentDomain().empty());
    const auto copy = path.string() + ".corrupt";
    EXPECT_EQ(fileBytes(copy), Data(damaged.begin(), damaged.end()));
    EXPECT_EQ(fileBytes(path), Data(damaged.begin(), damaged.end())) << "the damaged file is not deleted on load";

    defaults.setInteger("fresh", 1);
    EXPECT_EQ(UserDefaults("test.corrupt").integerForKey("fresh"), 1);
    EXPECT_EQ(fileBytes(copy), Data(damaged.begin(), damaged.end()));

    // A file that parses but is no dictionary is damaged too; the first copy is not overwritten.
    ASSERT_TRUE(fnd::writePropertyListFile(path, Value(Array{Value(1)}), fnd::PropertyListFormat::XML));
    EXPECT_TRUE(UserDefaults("test.corrupt").persistentDomain().empty());
    EXPECT_EQ(fileBytes(copy), Data(damaged.begin(), damaged.end()));
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".corrupt.1"));
}

TEST_F(UserDefaultsTest, ValuesThatCouldNeverBeSavedAreRefused) {
    UserDefaults defaults("test.refuse");
    defaults.setInteger("kept", 1);
    EXPECT_THROW(defaults.setObject("bad", Value(Array{Value()})), fnd::Exception);
    EXPECT_THROW(defaults.setObject("bad", Value(std::string("\xFF"))), fnd::Exception);
    EXPECT_TRUE(defaults.objectForKey("bad").isNull());
    EXPECT_EQ(UserDefaults("test.refuse").persistentDomain(), (Dictionary{{"kept", Value(1)}}));
}

TEST_F(UserDefaultsTest, LaunchArgumentsBecomeTheArgumentDomain) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Dictionary expected;
    };
    const Case cases[] = {
        {"booleans and text",
         {"/usr/bin/vindel", "-a", "YES", "-b", "NO", "-c", "hello"},
         {{"a", Value(true)}, {"b", Value(false)}, {"c", Value("hello")}}},
        {"numbers stay text", {"-n", "42", "-r", "2.5"}, {{"n", Value("42")}, {"r", Value("2.5")}}},
        {"quoted text is not a boolean", {"-q", "\"YES\""}, {{"q", Value("YES")}}},
        {"text that is no property list is taken as is",
         {"-s", "two words", "-t", "(unclosed"},
         {{"s", Value("two words")}, {"t", Value("(unclosed")}}},
        {"array",
         {"-list", "(one, \"two, three\", YES)"},
         {{"list", Value(Array{Value("one"), Value("two, three"), Value(true)})}}},
        {"dictionary",
         {"-d", "{ size = 3; name = \"A b\"; }"},
         {{"d", Value(Dictionary{{"size", Value("3")}, {"name", Value("A b")}})}}},
        {"data", {"-bytes", "<00ff 10>"}, {{"bytes", Value(Data{0x00, 0xFF, 0x10})}}},
        {"XML", {"-x", "<plist version=\"1.0\"><integer>7</integer></plist>"}, {{"x", Value(7)}}},
        {"flag without value and dash values are skipped", {"-lonely", "-k", "-v", "-", "x", "file.jpg"}, {}},
        {"the last of a repeated key wins", {"-k", "1", "-k", "2"}, {{"k", Value("2")}}},
        {"empty value", {"-e", ""}, {{"e", Value("")}}},
    };
    for (const auto& c : cases) {
        UserDefaults defaults("test.arguments");
        defaults.setArguments(c.arguments);
        EXPECT_EQ(Value(defaults.argumentDomain()), Value(c.expected)) << c.name;
    }
}

TEST_F(UserDefaultsTest, StandardInstanceUsesTheApplicationSuiteAndResets) {
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(standard.plistPath().filename(), "com.morvane.vindel.plist");
    EXPECT_EQ(&UserDefaults::standard(), &standard);
    standard.setInteger("launches", 3);

    UserDefaults::resetStandard();
    UserDefaults& fresh = UserDefaults::standard();
    EXPECT_EQ(fresh.integerForKey("launches"), 3);
    // The old reference stays usable after a reset.
    EXPECT_EQ(standard.integerForKey("launches"), 3);
}

} // namespace
