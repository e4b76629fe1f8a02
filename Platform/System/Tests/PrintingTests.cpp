// Printing through a real CUPS scheduler of the test's own: the printers it lists and a job that reaches a printer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "Foundation/Tests/TestFolders.h"
#include "System/Printing.h"
#include "System/TestSupport/PrintServer.h"

namespace {

namespace fs = std::filesystem;

// Points libcups at a scheduler, as the user's environment does, for the calls that follow, and asks.
template <typename Call> auto askScheduler(const std::string& address, Call call) {
    setenv("CUPS_SERVER", address.c_str(), 1);
    return call();
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Printing, ListsTheSchedulersPrintersAndAJobReachesThePrinterChosen) {
    const fs::path folder = fnd::test::freshTestFolder("printing");
    systest::PrintServer server(folder / "cups");
    ASSERT_TRUE(server.ready()) << server.failure();

    // A scheduler without printers: an empty list, no error.
    fnd::Error error;
    auto none = askScheduler(server.address(), [&] { return sys::Printing::printers(&error); });
    ASSERT_TRUE(none) << error.localizedDescription();
    EXPECT_TRUE(none->empty());

    std::string why;
    ASSERT_TRUE(server.addPrinter("Office", "Office Laser", folder / "office.out", false, &why)) << why;
    ASSERT_TRUE(server.addPrinter("Hall", "Hall Inkjet", folder / "hall.out", true, &why)) << why;
    auto printers = askScheduler(server.address(), [&] { return sys::Printing::printers(&error); });
    ASSERT_TRUE(printers) << error.localizedDescription();
    ASSERT_EQ(printers->size(), 2u);
    // The default first, each by the name people know it by.
    EXPECT_EQ(printers->at(0).name, "Hall");
    EXPECT_EQ(printers->at(0).displayName, "Hall Inkjet");
    EXPECT_TRUE(printers->at(0).isDefault);
    EXPECT_EQ(printers->at(1).displayName, "Office Laser");
    EXPECT_FALSE(printers->at(1).isDefault);

    const fs::path document = folder / "note.pdf";
    std::ofstream(document, std::ios::binary) << "%PDF-1.4\n% a page\n%%EOF\n";
    const auto job = askScheduler(
        server.address(), [&] { return sys::Printing::printFile("Office", document, "Note 2026-12-17", &error); });
    ASSERT_TRUE(job) << error.localizedDescription();
    EXPECT_GT(*job, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(folder / "office.out") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(fileText(folder / "office.out"), fileText(document)) << server.log();
    EXPECT_FALSE(fs::exists(folder / "hall.out"));

    // A queue the scheduler does not have refuses the job, naming the printer.
    const auto refused =
        askScheduler(server.address(), [&] { return sys::Printing::printFile("Nowhere", document, "Note", &error); });
    EXPECT_FALSE(refused);
    EXPECT_EQ(error.code, 3);
    EXPECT_NE(error.localizedDescription().find("Nowhere"), std::string::npos) << error.localizedDescription();
    unsetenv("CUPS_SERVER");
}

TEST(Printing, SaysSoWhenNoPrintingSystemAnswers) {
    const fs::path folder = fnd::test::freshTestFolder("printing-none");
    fnd::Error error;
    const auto printers =
        askScheduler((folder / "nobody.sock").string(), [&] { return sys::Printing::printers(&error); });
    EXPECT_FALSE(printers);
    EXPECT_EQ(error.domain, sys::kPrintingErrorDomain);
    EXPECT_EQ(error.code, 2) << error.localizedDescription();
    unsetenv("CUPS_SERVER");
}

} // namespace
