/*
 * Runs one shared scenario, exerciseKeychain(), against both keychain backends and adds checks
 * specific to each. The file backend works in a temporary folder, where its permissions, reopening
 * and a damaged file are tested. The Secret Service backend talks to a private bus and keyring
 * daemon that PrivateSecretService starts and stops, and the test is skipped when they cannot be
 * had. The last test takes the session bus away and expects the shared keychain to be the file
 * one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Services/Keychain/Keychain.h"

namespace fs = std::filesystem;
using namespace svc::keychain;

namespace {

// The behaviour every backend shares.
void exerciseKeychain(Keychain& keychain) {
    // The process id keeps runs at the same time from meeting in each other's items.
    const std::string service = "com.morvane.vindel.tests." + std::to_string(getpid());
    fnd::Error error;
    EXPECT_FALSE(keychain.item(service, "alice", &error));
    EXPECT_EQ(error.code, kErrSecItemNotFound);

    // The leading 0 catches a backend that treats secrets as C strings: it would give back no
    // bytes instead of five.
    fnd::Data secret{0, 1, 2, 0xff, 'x'};
    ASSERT_TRUE(keychain.setItem(service, "alice", secret, &error)) << error.description();
    ASSERT_TRUE(keychain.setItem(service, "bob", {'b'}, &error));
    // This service name starts with the first one, so carol would show up in accounts(service) if
    // names were matched by prefix.
    ASSERT_TRUE(keychain.setItem(service + ".other", "carol", {'c'}, &error));
    EXPECT_EQ(keychain.item(service, "alice", &error), secret);
    ASSERT_TRUE(keychain.setItem(service, "alice", {'n', 'e', 'w'}, &error)) << "replacing an item";
    EXPECT_EQ(keychain.item(service, "alice", &error), (fnd::Data{'n', 'e', 'w'}));
    EXPECT_EQ(keychain.accounts(service, &error), (std::vector<std::string>{"alice", "bob"}));

    EXPECT_TRUE(keychain.removeItem(service, "alice", &error));
    EXPECT_TRUE(keychain.removeItem(service, "alice", &error)) << "removing an absent item succeeds";
    EXPECT_FALSE(keychain.item(service, "alice", &error));
    EXPECT_EQ(keychain.accounts(service, &error), (std::vector<std::string>{"bob"}));
    EXPECT_TRUE(keychain.removeItem(service, "bob", &error));
    EXPECT_TRUE(keychain.removeItem(service + ".other", "carol", &error));
    // A service whose items are all gone gives an empty list, not an error.
    EXPECT_TRUE(keychain.accounts(service, &error)->empty());
}

TEST(FileKeychain, KeepsItemsInAFileOnlyTheUserCanRead) {
    fs::path folder = fs::temp_directory_path() / ("keychain-tests-" + std::to_string(getpid()));
    // The Keychains folder does not exist yet, so save() has to create it.
    fs::path file = folder / "Keychains" / "keychain.plist";
    {
        FileKeychain keychain(file);
        exerciseKeychain(keychain);
        fnd::Error error;
        // The shared scenario removes its own items; this one stays, to be read back after the
        // keychain object is gone.
        ASSERT_TRUE(keychain.setItem("svc", "kept", {'s', 'e', 'c', 'r', 'e', 't'}, &error));
    }
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask strips the file type bits: 0100600 & 0777 is 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    FileKeychain reopened(file);
    EXPECT_EQ(reopened.item("svc", "kept", nullptr), (fnd::Data{'s', 'e', 'c', 'r', 'e', 't'}));

    // A damaged file is an error, never an empty keychain that a save would overwrite.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a property list";
    fnd::Error error;
    // The same object notices the damage because load() reads the file again on each call.
    EXPECT_FALSE(reopened.item("svc", "kept", &error));
    EXPECT_EQ(error.code, kErrSecIO);
    EXPECT_FALSE(reopened.setItem("svc", "other", {'x'}, &error));
    fs::remove_all(folder);
}

// A private session bus with a Secret Service of its own (gnome-keyring with a fresh keyring unlocked by a test
// password), started for the test and stopped by process id after; unavailable where the programs are missing.
class PrivateSecretService {
public:
    // An early return leaves available_ false, and the destructor still cleans up whatever was
    // started by then.
    PrivateSecretService() {
        home_ = fs::temp_directory_path() / ("keyring-home-" + std::to_string(getpid()));
        fs::create_directories(home_ / "runtime");
        fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        if (std::system("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null && "
                        "command -v gdbus >/dev/null") != 0) {
            return;
        }
        // With --fork the command returns once the daemon runs in the background, so pclose() does
        // not wait for the bus to end. The address is read as the first line and the process id as
        // the second.
        FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!bus) {
            return;
        }
        char line[512] = {};
        if (fgets(line, sizeof line, bus)) {
            address_ = line;
            // Cuts the newline: for "abc\n" the last other character is at 2, so erasing starts at
            // 3. For a lone newline npos + 1 wraps to 0 and the address becomes empty, which is
            // rejected below.
            address_.erase(address_.find_last_not_of("\n") + 1);
        }
        if (fgets(line, sizeof line, bus)) {
            busPid_ = std::atoi(line);
        }
        pclose(bus);
        if (address_.empty() || busPid_ <= 0) {
            return;
        }
        int input[2], output[2];
        if (pipe(input) != 0 || pipe(output) != 0) {
            return;
        }
        keyringPid_ = fork();
        if (keyringPid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            close(input[0]);
            // The child must give up its copy of the write end, or its standard input would never
            // reach end of file.
            close(input[1]);
            close(output[0]);
            close(output[1]);
            // These changes affect the child alone. They point the daemon at folders under home_,
            // so the user's own keyring stays untouched and the new one disappears with home_.
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
            setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
            execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                   static_cast<char*>(nullptr));
            // Reached only when execlp() fails. _exit() skips the exit handlers and buffered
            // output that the child inherited from the test process.
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        (void)!write(input[1], "test", 4);
        // Closing the write end marks the end of the password for the daemon.
        close(input[1]);
        // Only once the daemon owns the Secret Service name may the test's first call reach the bus, which would
        // otherwise start a locked keyring of its own. The bus tells when the name gets its owner (without
        // starting anything for it).
        close(output[0]);
        // A daemon that never started makes this wait run out after 10 seconds, and the test is
        // then skipped. The quotes keep the shell from acting on characters in the address.
        const std::string wait = "gdbus wait --address '" + address_ + "' --timeout 10 org.freedesktop.secrets";
        available_ = std::system(wait.c_str()) == 0;
    }
    ~PrivateSecretService() {
        for (pid_t pid : {keyringPid_}) {
            // The check matters because kill(-1) would signal every process the user may signal,
            // and keyringPid_ is -1 before the fork and after a failed one.
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        // The bus daemon forked itself away and is not a child of the test, so there is no
        // waitpid() for it.
        if (busPid_ > 0) {
            kill(busPid_, SIGTERM);
        }
        // Comes after the keyring daemon has ended, so it can no longer write into the folder.
        fs::remove_all(home_);
    }
    // Whether the service owns its name on the bus (false where the programs are missing).
    bool available() const { return available_; }
    const std::string& address() const { return address_; }

private:
    fs::path home_;
    std::string address_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
    bool available_ = false;
};

TEST(SecretServiceKeychain, KeepsItemsInTheSessionsSecretService) {
    // Declared before the keychain, so it is destroyed after it.
    PrivateSecretService secretService;
    if (!secretService.available()) {
        GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is missing";
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", secretService.address().c_str(), 1);
    fnd::Error error;
    std::shared_ptr<Keychain> keychain = makeSecretServiceKeychain(&error);
    ASSERT_TRUE(keychain) << error.description();
    EXPECT_EQ(keychain->backendName(), "secret-service");
    exerciseKeychain(*keychain);
}

TEST(Keychain, WithoutASessionBusTheFileServes) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the pointer from getenv() may not survive the unsetenv() below.
    std::string previous = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(makeSecretServiceKeychain(nullptr));
    // Forgets any earlier choice, so shared() has to choose again without a bus. The second reset
    // keeps that choice from reaching later tests.
    Keychain::setShared(nullptr);
    EXPECT_EQ(Keychain::shared()->backendName(), "file");
    Keychain::setShared(nullptr);
    if (saved) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    }
}

} // namespace
