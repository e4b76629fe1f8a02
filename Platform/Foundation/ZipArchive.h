// ZipArchive: zip files over minizip. ZipWriter writes folder and file entries one after another (deflated at
// zlib's default level or stored, the data of each pulled from its provider when the entry is written, with a Unix
// mode and Unix as the host, the entry's time, and zip64 fields when an entry or the file needs them) and writes
// the central directory when closed; the file goes through a buffer of the writer's own, whose write-back to the
// disk starts as each piece is written, so a caller that flushes the finished archive waits less. ZipReader lists
// the entries in central-directory order (name, host, mode or DOS attributes, sizes, method, encryption) and reads
// an entry's data through a cap, checking its length against the declared size and its CRC.
//
// Untrusted archives: ZipReader::check() looks at the whole central directory before anything is read and refuses
// names that climb out of their folder or are absolute, links and devices, encrypted entries, declared sizes over
// the limits, suspicious compression ratios, duplicate names and a directory that does not fit in the file.
//
// Ownership: a writer or reader owns its open file; both are movable, not copyable. Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

// Error domain of zip archives. Codes below; user info "entry" names the entry concerned, "reason" says what is
// wrong, NSFilePath names the archive.
inline constexpr const char* kZipArchiveErrorDomain = "com.morvane.zip-archive";
enum ZipArchiveError : std::int64_t {
    ZipArchiveErrorOpen = 1,     // the file cannot be opened or created, or is not a zip archive
    ZipArchiveErrorWrite = 2,    // an entry or the directory cannot be written
    ZipArchiveErrorRead = 3,     // an entry's data cannot be read (damaged, truncated)
    ZipArchiveErrorChecksum = 4, // the data does not match its CRC
    ZipArchiveErrorTooLarge = 5, // the data is larger than declared or than the reader's cap
    ZipArchiveErrorUnsafe = 6,   // check(): the directory is refused (reason in the user info)
    ZipArchiveErrorNoData = 7,   // a writer's data provider gave nothing
};

// The host system of an entry: the upper byte of "version made by".
enum class ZipHost : std::uint8_t { MSDOS = 0, Unix = 3, NTFS = 10 };

inline constexpr std::uint32_t kZipModeTypeMask = 0170000;
inline constexpr std::uint32_t kZipModeRegular = 0100000;
inline constexpr std::uint32_t kZipModeDirectory = 0040000;
inline constexpr std::uint32_t kZipModeSymlink = 0120000;

struct ZipEntryInfo {
    std::string name;
    std::uint8_t host = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t method = 0; // 0 stored, 8 deflate
    std::uint32_t crc = 0;
    bool encrypted = false;
    // Position in the central directory, from 0.
    std::size_t index = 0;

    // The Unix mode: the upper half of the external attributes for a Unix host; for MS-DOS and NTFS hosts derived
    // from the DOS attributes (a folder 040755, a volume label 0, anything else a regular file 0100644, or 0100444
    // when read-only); 0 for any other host.
    std::uint32_t mode() const;
    // A regular file: its mode says so, or, from a Unix host, its mode has no file-type bits (some writers record
    // the permission bits alone, or nothing) and its name does not end in "/".
    bool isRegularFile() const;
    bool isDirectory() const;
    // The last component of the name ("Notes/Note 0001.png" → "Note 0001.png").
    std::string lastComponent() const;
};

class ZipWriter {
public:
    // Supplies an entry's data when the writer writes it; nullopt (with the error, when given) stops the write.
    using DataProvider = std::function<std::optional<Data>(Error* error)>;

    // Creates (or truncates) the file at `path`. nullptr with error ZipArchiveErrorOpen.
    static std::unique_ptr<ZipWriter> create(const std::filesystem::path& path, Error* error = nullptr);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A folder entry; "/" is appended to the name when missing. Mode 040755 unless given.
    [[nodiscard]] bool addDirectory(std::string name, Error* error = nullptr, std::uint32_t mode = 040755,
                                    std::optional<Date> time = std::nullopt);
    // A file entry, deflated when `compress`, else stored. Mode 0100644 unless given; the time is now unless given.
    [[nodiscard]] bool addFile(const std::string& name, bool compress, const DataProvider& data, Error* error = nullptr,
                               std::uint32_t mode = 0100644, std::optional<Date> time = std::nullopt);
    // Writes the central directory and closes the file; false when it cannot be written. Closing twice does nothing.
    [[nodiscard]] bool close(Error* error = nullptr);
    std::size_t entryCount() const { return entryCount_; }

private:
    // The archive's file, written through a buffer, and the deflater that every compressed entry reuses.
    struct Output;
    ZipWriter(std::unique_ptr<Output> output, std::filesystem::path path);
    [[nodiscard]] bool addEntry(const std::string& name, bool compress, const Data* data, std::uint32_t mode,
                                std::optional<Date> time, Error* error);

    std::unique_ptr<Output> output_;
    void* handle_ = nullptr;
    std::filesystem::path path_;
    std::size_t entryCount_ = 0;
};

// Limits of ZipReader::check(). The defaults are the ones for note archives and packages.
struct ZipLimits {
    std::uint64_t maximumEntrySize = 128ull << 20;
    // Compression ratio (uncompressed ÷ compressed) refused above this, for entries larger than ratioFloor.
    double maximumRatio = 200.0;
    std::uint64_t ratioFloor = 1ull << 20;
    // Symlinks and devices are always refused; folders and regular files are taken.
};

class ZipReader {
public:
    // Opens an archive and reads its central directory. nullptr with ZipArchiveErrorOpen when the file is missing,
    // is no zip archive or its directory is damaged.
    static std::unique_ptr<ZipReader> open(const std::filesystem::path& path, Error* error = nullptr);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<ZipEntryInfo>& entries() const { return entries_; }
    const std::filesystem::path& path() const { return path_; }

    // Refuses an archive unsafe to unpack (ZipArchiveErrorUnsafe; "entry" and "reason" in the user info): a name
    // with a ".." component, an absolute name ("/x", "\x", "C:\x" or "C:/x"), a symlink or device entry, an
    // encrypted entry, a declared size over the limit, a ratio over the limit, two entries with exactly the same
    // name, or compressed sizes that add up to more than the file holds (a truncated file).
    [[nodiscard]] bool check(const ZipLimits& limits, Error* error = nullptr) const;

    // The whole data of entry `index`, at most `cap` bytes. Fails with ZipArchiveErrorTooLarge when the data runs
    // past the declared size or the cap, ZipArchiveErrorChecksum on a bad CRC, ZipArchiveErrorRead when the data
    // cannot be inflated or ends before its declared size.
    std::optional<Data> readData(std::size_t index, std::uint64_t cap, Error* error = nullptr);

    // A second reader of the same open file (not of whatever its path names now), with the same directory, read
    // once by the first: two threads may each read entries through a reader of their own.
    std::unique_ptr<ZipReader> duplicate(Error* error = nullptr) const;

private:
    ZipReader(void* handle, int fd, std::filesystem::path path, std::uint64_t fileSize)
        : handle_(handle), fd_(fd), path_(std::move(path)), fileSize_(fileSize) {}
    Error makeError(std::int64_t code, const std::string& entry, const std::string& reason) const;

    void* handle_ = nullptr;
    int fd_ = -1; // the archive, for duplicates
    std::filesystem::path path_;
    std::uint64_t fileSize_ = 0;
    std::vector<ZipEntryInfo> entries_;
    // minizip's positions of the entries, for random access.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> positions_;
};

} // namespace fnd
