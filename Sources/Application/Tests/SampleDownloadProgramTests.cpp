// The sample-notes link (vindel://create_sample_notes) against a hostile server written here: redirections, bodies
// too large or without end, an answer that is no zip, a zip that is no note package, a failing status. Each must be
// refused with a sentence that says why, with no note made and no downloaded file left behind; the sample package
// itself, from the same server, is the control that shows the refusals are the server's doing.

#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Foundation/Tests/TestFolders.h"
#include "Foundation/Tests/ZipFixtures.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;

std::string readDownloadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of the sandbox that hold notes or downloads: what a refused download must not leave.
std::vector<std::string> leftovers(const fs::path& sandbox) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A download's folder, or its file.
        const bool downloaded = it->path().parent_path().filename() == "vindelzar packages" ||
                                it->path().parent_path().parent_path().filename() == "vindelzar packages";
        if (downloaded || it->path().extension() == ".vindelzar" || name.ends_with("-meta.json") ||
            name.ends_with("-image.png")) {
            found.push_back(fs::relative(it->path(), sandbox).string());
        }
    }
    return found;
}

class HostileSampleServer {
public:
    explicit HostileSampleServer(std::string package, std::string notPackage)
        : package_(std::move(package)), notPackage_(std::move(notPackage)) {
        server_.Get("/good.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package_, "application/zip");
        });
        server_.Get("/redirect.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/good.zip", 302);
        });
        // Larger than any sample package may be: said by its length before the body starts.
        server_.Get("/huge.zip", [](const httplib::Request&, httplib::Response& res) {
            const std::size_t length = (64u << 20) + 1;
            res.set_content_provider(length, "application/zip",
                                     [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                         static const std::string block(1 << 16, 'h');
                                         return sink.write(block.data(), std::min(block.size(), length));
                                     });
        });
        // A body that never ends, without a length.
        server_.Get("/endless.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
                static const std::string block(1 << 16, 'e');
                return sink.write(block.data(), block.size());
            });
        });
        server_.Get("/page.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>Sample notes moved</body></html>", "text/html");
        });
        server_.Get("/other.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(notPackage_, "application/zip");
        });
        server_.Get("/broken.zip", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("failure", "text/plain");
        });
        // The socket listens once bound: connections made before the thread accepts wait in its backlog.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~HostileSampleServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::string package_;
    std::string notPackage_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(SampleDownloadProgram, AHostileServerIsRefusedWithItsCauseAndLeavesNothing) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-sample-download");
    fs::create_directories(folder);
    const std::string package =
        readDownloadFile(fs::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle" / "samplenotes.vindelzar");
    ASSERT_FALSE(package.empty());
    ASSERT_TRUE(fnd::test::writeZip(folder / "other.zip", {{"readme.txt", "not notes"}, {"photos/a.jpg", "jpeg?"}}));
    HostileSampleServer server(package, readDownloadFile(folder / "other.zip"));

    struct Case {
        const char* file;
        int status;
        std::string said;
    } cases[] = {
        {"redirect.zip", 1, "redirect"},
        {"huge.zip", 1, "larger than"},
        {"endless.zip", 1, "larger than"},
        {"page.zip", 1, "not a note package"},
        // Named as the server names it, not by the name the download was kept under.
        {"other.zip", 1, "The file \"other.zip\" cannot be imported: the package has no metadata.json"},
        {"broken.zip", 1, "status 500"},
        {"good.zip", 0, "notes made from the package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path sandbox = folder / (std::string("sandbox-") + c.file);
        const auto run = VDRunProgram(sandbox, {"-VDSamplePackageBaseURL", server.base(),
                                                std::string("vindel://create_sample_notes?filename=") + c.file});
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        const std::string& told = c.status == 0 ? run.output : run.errors;
        EXPECT_NE(told.find(c.said), std::string::npos) << told;
        const auto left = leftovers(sandbox);
        if (c.status == 0) {
            EXPECT_FALSE(left.empty());
            EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                    [](const auto& f) {
                                        return f.ends_with(".vindelzar") || f.find("vindelzar packages") != f.npos;
                                    }),
                      0)
                << "the downloaded package is removed once imported";
        } else {
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
    fs::remove_all(folder);
}

} // namespace
