#include "Foundation/ZipArchive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fnd {

namespace {

// DOS attributes.
constexpr std::uint32_t kDOSReadOnly = 0x01;
constexpr std::uint32_t kDOSVolumeLabel = 0x08;
constexpr std::uint32_t kDOSDirectory = 0x10;

Error zipError(std::int64_t code, const std::filesystem::path& path, const std::string& entry,
               const std::string& reason) {
    std::string description = reason;
    if (!entry.empty()) {
        description = "\"" + entry + "\": " + description;
    }
    description = path.filename().string() + ": " + description;
    Error error = Error::withDescription(kZipArchiveErrorDomain, code, description);
    error.userInfo[kFilePathErrorKey] = path.string();
    if (!entry.empty()) {
        error.userInfo["entry"] = entry;
    }
    error.userInfo["reason"] = reason;
    return error;
}

// A reason followed by what the file system said, when it said something ("...: No space left on device").
std::string withCause(const std::string& reason, int errnum) {
    return errnum != 0 ? reason + ": " + std::strerror(errnum) : reason;
}

// minizip's seek over a position kept by our own file functions, `end` being the file's end: 0, or -1 for an origin
// it does not know.
long seekPosition(std::uint64_t& position, std::uint64_t end, ZPOS64_T offset, int origin) {
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        position = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        position += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        position = end + offset;
        return 0;
    default:
        return -1;
    }
}

std::string modeText(std::uint32_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}

} // namespace

// ---- ZipEntryInfo ----------------------------------------------------------------------------------------------

std::uint32_t ZipEntryInfo::mode() const {
    switch (host) {
    case static_cast<std::uint8_t>(ZipHost::Unix):
        return externalAttributes >> 16;
    case static_cast<std::uint8_t>(ZipHost::MSDOS):
    case static_cast<std::uint8_t>(ZipHost::NTFS):
        if (externalAttributes & kDOSDirectory) {
            return 040755;
        }
        if (externalAttributes & kDOSVolumeLabel) {
            return 0;
        }
        return (externalAttributes & kDOSReadOnly) ? 0100444 : 0100644;
    default:
        return 0;
    }
}

bool ZipEntryInfo::isRegularFile() const {
    const std::uint32_t type = mode() & kZipModeTypeMask;
    if (type == kZipModeRegular) {
        return true;
    }
    // Python's zipfile.writestr, among others, marks a Unix host and leaves the type out: the name is all there is
    // to tell a file from a folder. Other hosts' attributes that give no type (a DOS volume label, a host we do not
    // know) stay unread.
    return type == 0 && host == static_cast<std::uint8_t>(ZipHost::Unix) && !name.empty() && name.back() != '/';
}

bool ZipEntryInfo::isDirectory() const {
    return (!name.empty() && name.back() == '/') || (mode() & kZipModeTypeMask) == kZipModeDirectory;
}

std::string ZipEntryInfo::lastComponent() const {
    std::string trimmed = name;
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// ---- ZipWriter -------------------------------------------------------------------------------------------------

// The writer's file goes through a buffer of its own. minizip writes each entry's local header and data, then
// seeks back to patch the header's sizes and CRC: through the buffer those patches cost no system call, and the
// file is written in large pieces whose write-back starts at once, so that a caller who flushes the finished
// archive waits less. Compressed entries are deflated here by one stream that every entry reuses: a stream of
// its own per entry (minizip's way) allocates and clears a few hundred kilobytes each time, which for many small
// entries costs more than their compression.
struct ZipWriter::Output {
    static constexpr std::size_t kBufferSize = 1u << 20;

    int fd = -1;
    // Bytes from bufferStart on, not written to the file yet.
    std::vector<std::uint8_t> buffer;
    std::uint64_t bufferStart = 0;
    // Where the next write goes, and the end of what the file holds.
    std::uint64_t position = 0;
    std::uint64_t fileEnd = 0;
    // The first failure of a write (an errno value).
    int failure = 0;

    z_stream deflater{};
    bool deflaterReady = false;
    std::vector<std::uint8_t> compressed;

    ~Output() {
        if (deflaterReady) {
            deflateEnd(&deflater);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Writes the buffered bytes to the file and starts their write-back.
    bool writeBuffer() {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t put = ::pwrite(fd, buffer.data() + done, buffer.size() - done, off_t(bufferStart + done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failure = errno;
                return false;
            }
            done += static_cast<std::size_t>(put);
        }
        if (!buffer.empty()) {
            (void)::sync_file_range(fd, off_t(bufferStart), off_t(buffer.size()), SYNC_FILE_RANGE_WRITE);
        }
        fileEnd = std::max(fileEnd, bufferStart + buffer.size());
        bufferStart += buffer.size();
        buffer.clear();
        return true;
    }

    std::size_t write(const void* bytes, std::size_t size) {
        if (failure != 0) {
            return 0;
        }
        if (position < bufferStart || position > bufferStart + buffer.size()) {
            // Outside the buffered bytes: a patch of a header written out already, or the way back to the end.
            if (!writeBuffer()) {
                return 0;
            }
            bufferStart = position;
        }
        // Over buffered bytes (a patch), then past them (appended, without clearing the room first).
        const std::size_t at = static_cast<std::size_t>(position - bufferStart);
        const std::size_t over = std::min(size, buffer.size() - at);
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        if (over > 0) {
            // An empty buffer has no storage: memcpy must not be given its null pointer, even for no bytes.
            std::memcpy(buffer.data() + at, from, over);
        }
        buffer.insert(buffer.end(), from + over, from + size);
        position += size;
        if (buffer.size() >= kBufferSize && position == bufferStart + buffer.size() && !writeBuffer()) {
            return 0;
        }
        return size;
    }

    std::uint64_t end() const { return std::max(fileEnd, bufferStart + buffer.size()); }

    // Deflates the whole data (raw, zlib's default level) into `compressed`.
    bool deflateData(const Data& data) {
        if (!deflaterReady) {
            if (deflateInit2(&deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                             Z_DEFAULT_STRATEGY) != Z_OK) {
                return false;
            }
            deflaterReady = true;
        } else if (deflateReset(&deflater) != Z_OK) {
            return false;
        }
        compressed.resize(std::max<std::size_t>(deflateBound(&deflater, data.size()), 64));
        // zlib counts in 32 bits: the data goes in and comes out in pieces of at most 1 GiB.
        constexpr std::size_t kPiece = 1u << 30;
        std::size_t in = 0;
        std::size_t out = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            const std::size_t inPiece = std::min(data.size() - in, kPiece);
            deflater.next_in = const_cast<Bytef*>(data.data() + in);
            deflater.avail_in = static_cast<uInt>(inPiece);
            const int flush = in + inPiece == data.size() ? Z_FINISH : Z_NO_FLUSH;
            do {
                if (compressed.size() - out < 64) {
                    compressed.resize(compressed.size() * 2);
                }
                const std::size_t room = std::min(compressed.size() - out, kPiece);
                deflater.next_out = compressed.data() + out;
                deflater.avail_out = static_cast<uInt>(room);
                status = deflate(&deflater, flush);
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                    return false;
                }
                out += room - deflater.avail_out;
            } while (deflater.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
            in += inPiece;
        }
        compressed.resize(out);
        return true;
    }
};

namespace {

// minizip's file functions over a ZipWriter::Output (the opaque pointer).
template <typename Output> zlib_filefunc64_def bufferedFileFunctions(Output* output) {
    zlib_filefunc64_def functions{};
    functions.opaque = output;
    functions.zopen64_file = [](voidpf opaque, const void* filename, int) -> voidpf {
        auto* out = static_cast<Output*>(opaque);
        out->fd = ::open(static_cast<const char*>(filename), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out->fd < 0) {
            out->failure = errno;
        }
        return out->fd >= 0 ? out : nullptr;
    };
    functions.zread_file = [](voidpf, voidpf, void*, uLong) -> uLong { return 0; };
    functions.zwrite_file = [](voidpf, voidpf stream, const void* bytes, uLong size) -> uLong {
        return static_cast<uLong>(static_cast<Output*>(stream)->write(bytes, size));
    };
    functions.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T { return static_cast<Output*>(stream)->position; };
    functions.zseek64_file = [](voidpf, voidpf stream, ZPOS64_T offset, int origin) -> long {
        auto* out = static_cast<Output*>(stream);
        return seekPosition(out->position, out->end(), offset, origin);
    };
    functions.zclose_file = [](voidpf, voidpf stream) -> int {
        auto* out = static_cast<Output*>(stream);
        const bool written = out->failure == 0 && out->writeBuffer();
        const bool closed = ::close(out->fd) == 0;
        if (!closed && out->failure == 0) {
            out->failure = errno;
        }
        out->fd = -1;
        return written && closed ? 0 : -1;
    };
    functions.zerror_file = [](voidpf, voidpf stream) -> int { return static_cast<Output*>(stream)->failure; };
    return functions;
}

} // namespace

ZipWriter::ZipWriter(std::unique_ptr<Output> output, std::filesystem::path path)
    : output_(std::move(output)), path_(std::move(path)) {}

std::unique_ptr<ZipWriter> ZipWriter::create(const std::filesystem::path& path, Error* error) {
    auto output = std::make_unique<Output>();
    zlib_filefunc64_def functions = bufferedFileFunctions(output.get());
    zipFile handle = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!handle) {
        setError(error,
                 zipError(ZipArchiveErrorOpen, path, {}, withCause("the archive cannot be created", output->failure)));
        return nullptr;
    }
    std::unique_ptr<ZipWriter> writer(new ZipWriter(std::move(output), path));
    writer->handle_ = handle;
    return writer;
}

ZipWriter::~ZipWriter() {
    if (handle_) {
        zipClose(static_cast<zipFile>(handle_), nullptr);
    }
}

bool ZipWriter::addDirectory(std::string name, Error* error, std::uint32_t mode, std::optional<Date> time) {
    if (name.empty() || name.back() != '/') {
        name += '/';
    }
    return addEntry(name, false, nullptr, mode, time, error);
}

bool ZipWriter::addFile(const std::string& name, bool compress, const DataProvider& data, Error* error,
                        std::uint32_t mode, std::optional<Date> time) {
    if (!handle_) {
        setError(error, zipError(ZipArchiveErrorWrite, path_, name, "the archive is closed"));
        return false;
    }
    Error providerError;
    std::optional<Data> bytes = data ? data(&providerError) : std::nullopt;
    if (!bytes) {
        if (providerError.domain.empty()) {
            providerError = zipError(ZipArchiveErrorNoData, path_, name, "no data for the entry");
        }
        setError(error, providerError);
        return false;
    }
    return addEntry(name, compress, &*bytes, mode, time, error);
}

bool ZipWriter::addEntry(const std::string& name, bool compress, const Data* data, std::uint32_t mode,
                         std::optional<Date> time, Error* error) {
    if (!handle_) {
        setError(error, zipError(ZipArchiveErrorWrite, path_, name, "the archive is closed"));
        return false;
    }
    zip_fileinfo info{};
    const std::time_t seconds = static_cast<std::time_t>((time ? *time : Date::now()).unixTime());
    std::tm local{};
    localtime_r(&seconds, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    info.external_fa = static_cast<uLong>(mode) << 16;
    if ((mode & kZipModeTypeMask) == kZipModeDirectory) {
        info.external_fa |= kDOSDirectory;
    }
    const std::size_t size = data ? data->size() : 0;
    // zip64 fields for an entry whose size does not fit in 32 bits; minizip adds them for offsets by itself.
    const int zip64 = size >= 0xffffffffu ? 1 : 0;
    const bool deflate = compress && data;
    // Made by Unix (3) with the 2.0 feature set (4.5 with zip64).
    const uLong versionMadeBy = (3u << 8) | (zip64 ? 45u : 20u);
    auto* handle = static_cast<zipFile>(handle_);
    // A deflated entry's bytes are compressed before minizip sees them, which then writes them as they are ("raw")
    // with the data's size and CRC given at the close.
    if (deflate && !output_->deflateData(*data)) {
        setError(error, zipError(ZipArchiveErrorWrite, path_, name, "the entry cannot be compressed"));
        return false;
    }
    const std::uint8_t* bytes = deflate ? output_->compressed.data() : data ? data->data() : nullptr;
    const std::size_t count = deflate ? output_->compressed.size() : size;
    int status =
        zipOpenNewFileInZip4_64(handle, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, deflate ? Z_DEFLATED : 0,
                                deflate ? Z_DEFAULT_COMPRESSION : 0, deflate ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, versionMadeBy, 0, zip64);
    if (status == ZIP_OK && count > 0) {
        // zipWriteInFileInZip takes at most 4 GiB - 1 per call.
        std::size_t offset = 0;
        while (status == ZIP_OK && offset < count) {
            const std::size_t chunk = std::min<std::size_t>(count - offset, 1u << 30);
            status = zipWriteInFileInZip(handle, bytes + offset, static_cast<unsigned>(chunk));
            offset += chunk;
        }
    }
    const int closeStatus =
        deflate ? zipCloseFileInZipRaw64(handle, size,
                                         static_cast<uLong>(crc32_z(crc32(0L, Z_NULL, 0), data->data(), size)))
                : zipCloseFileInZip(handle);
    if (status != ZIP_OK || closeStatus != ZIP_OK) {
        setError(error, zipError(ZipArchiveErrorWrite, path_, name,
                                 withCause("the entry cannot be written", output_->failure)));
        return false;
    }
    ++entryCount_;
    return true;
}

bool ZipWriter::close(Error* error) {
    if (!handle_) {
        return true;
    }
    const int status = zipClose(static_cast<zipFile>(handle_), nullptr);
    handle_ = nullptr;
    if (status != ZIP_OK) {
        setError(error, zipError(ZipArchiveErrorWrite, path_, {},
                                 withCause("the archive's directory cannot be written", output_->failure)));
        return false;
    }
    return true;
}

// ---- ZipReader -------------------------------------------------------------------------------------------------

namespace {

// The archive as minizip reads it: through a few windows of the file, each filled with one pread. Reading an entry
// moves from its record in the central directory, at the end of the file, to its local header and data near the
// start; through stdio each of those moves cost a seek and a refill of its one buffer, about half of the time an
// import spent reading. The least recently used window is refilled; a read as large as a window skips them.
struct WindowedInput {
    static constexpr std::size_t kWindowSize = 64 * 1024;
    struct Window {
        std::uint64_t start = 0;
        std::size_t length = 0;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> bytes;
    };

    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::uint64_t uses = 0;
    // The first failure of a read (an errno value).
    int failure = 0;
    Window windows[3];
    // The window the last read came from.
    const Window* current = nullptr;

    ~WindowedInput() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Reads from the file at `at`; the byte count (0 at the end of the file), or -1 with `failure` set.
    ssize_t readFile(void* into, std::size_t count, std::uint64_t at) {
        for (;;) {
            const ssize_t got = ::pread(fd, into, count, off_t(at));
            if (got >= 0 || errno != EINTR) {
                if (got < 0 && failure == 0) {
                    failure = errno;
                }
                return got;
            }
        }
    }

    Window* windowHolding(std::uint64_t at) {
        Window* oldest = &windows[0];
        for (auto& window : windows) {
            if (window.length > 0 && at >= window.start && at - window.start < window.length) {
                window.lastUse = ++uses;
                return &window;
            }
            if (window.lastUse < oldest->lastUse) {
                oldest = &window;
            }
        }
        oldest->bytes.resize(kWindowSize);
        const ssize_t got = readFile(oldest->bytes.data(), kWindowSize, at);
        oldest->length = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (oldest->length == 0) {
            return nullptr;
        }
        oldest->start = at;
        oldest->lastUse = ++uses;
        return oldest;
    }

    std::size_t read(void* into, std::size_t count) {
        auto* out = static_cast<std::uint8_t*>(into);
        // minizip reads the fields of every header a byte or two at a time: those come from the window of the read
        // before, without a search.
        if (current && position >= current->start && position - current->start < current->length &&
            count <= current->length - (position - current->start)) {
            std::memcpy(out, current->bytes.data() + (position - current->start), count);
            position += count;
            return count;
        }
        std::size_t done = 0;
        while (done < count) {
            if (count - done >= kWindowSize) {
                const ssize_t got = readFile(out + done, count - done, position);
                if (got <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(got);
                position += static_cast<std::uint64_t>(got);
                continue;
            }
            const Window* window = windowHolding(position);
            if (!window) {
                break;
            }
            current = window;
            const std::size_t at = static_cast<std::size_t>(position - window->start);
            const std::size_t piece = std::min(count - done, window->length - at);
            std::memcpy(out + done, window->bytes.data() + at, piece);
            done += piece;
            position += piece;
        }
        return done;
    }
};

// minizip's file functions over WindowedInput. The "file name" minizip hands to the opening is the address of an open
// descriptor of the archive, which each opening duplicates: every reader of one archive reads the same file, even
// when its path has meanwhile been given to another.
zlib_filefunc64_def windowedReadFunctions() {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = [](voidpf, const void* descriptor, int) -> voidpf {
        auto input = std::make_unique<WindowedInput>();
        input->fd = ::fcntl(*static_cast<const int*>(descriptor), F_DUPFD_CLOEXEC, 0);
        struct stat status {};
        if (input->fd < 0 || ::fstat(input->fd, &status) != 0) {
            return nullptr;
        }
        input->size = static_cast<std::uint64_t>(status.st_size);
        return input.release();
    };
    functions.zread_file = [](voidpf, voidpf stream, void* bytes, uLong size) -> uLong {
        return static_cast<uLong>(static_cast<WindowedInput*>(stream)->read(bytes, size));
    };
    functions.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
    functions.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T {
        return static_cast<WindowedInput*>(stream)->position;
    };
    functions.zseek64_file = [](voidpf, voidpf stream, ZPOS64_T offset, int origin) -> long {
        auto* input = static_cast<WindowedInput*>(stream);
        return seekPosition(input->position, input->size, offset, origin);
    };
    functions.zclose_file = [](voidpf, voidpf stream) -> int {
        delete static_cast<WindowedInput*>(stream);
        return 0;
    };
    functions.zerror_file = [](voidpf, voidpf stream) -> int { return static_cast<WindowedInput*>(stream)->failure; };
    return functions;
}

} // namespace

std::unique_ptr<ZipReader> ZipReader::open(const std::filesystem::path& path, Error* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0) {
        const int failure = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        setError(error, zipError(ZipArchiveErrorOpen, path, {},
                                 "the archive cannot be read: " + std::generic_category().message(failure)));
        return nullptr;
    }
    zlib_filefunc64_def functions = windowedReadFunctions();
    unzFile handle = unzOpen2_64(&fd, &functions);
    if (!handle) {
        ::close(fd);
        setError(error, zipError(ZipArchiveErrorOpen, path, {},
                                 "not a zip archive, or its central directory is missing or damaged"));
        return nullptr;
    }
    std::unique_ptr<ZipReader> reader(new ZipReader(handle, fd, path, static_cast<std::uint64_t>(file.st_size)));
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK) {
        setError(error, zipError(ZipArchiveErrorOpen, path, {}, "the central directory cannot be read"));
        return nullptr;
    }
    int status = unzGoToFirstFile(handle);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        char name[65536];
        if (unzGetCurrentFileInfo64(handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            status = UNZ_BADZIPFILE;
            break;
        }
        ZipEntryInfo entry;
        entry.name.assign(name, std::min<std::size_t>(info.size_filename, sizeof name - 1));
        entry.host = static_cast<std::uint8_t>((info.version >> 8) & 0xff);
        entry.externalAttributes = static_cast<std::uint32_t>(info.external_fa);
        entry.compressedSize = info.compressed_size;
        entry.uncompressedSize = info.uncompressed_size;
        entry.method = static_cast<std::uint32_t>(info.compression_method);
        entry.crc = static_cast<std::uint32_t>(info.crc);
        entry.encrypted = (info.flag & 1) != 0;
        entry.index = reader->entries_.size();
        unz64_file_pos position{};
        if (unzGetFilePos64(handle, &position) != UNZ_OK) {
            status = UNZ_BADZIPFILE;
            break;
        }
        reader->entries_.push_back(std::move(entry));
        reader->positions_.emplace_back(position.pos_in_zip_directory, position.num_of_file);
        status = unzGoToNextFile(handle);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE || reader->entries_.size() != global.number_entry) {
        setError(error, zipError(ZipArchiveErrorOpen, path, {}, "the central directory is damaged"));
        return nullptr;
    }
    return reader;
}

std::unique_ptr<ZipReader> ZipReader::duplicate(Error* error) const {
    zlib_filefunc64_def functions = windowedReadFunctions();
    unzFile handle = unzOpen2_64(&fd_, &functions);
    const int fd = handle ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        const int failure = errno;
        if (handle) {
            unzClose(handle);
        }
        setError(error, zipError(ZipArchiveErrorOpen, path_, {},
                                 "the archive cannot be read again: " + std::generic_category().message(failure)));
        return nullptr;
    }
    std::unique_ptr<ZipReader> reader(new ZipReader(handle, fd, path_, fileSize_));
    reader->entries_ = entries_;
    reader->positions_ = positions_;
    return reader;
}

ZipReader::~ZipReader() {
    if (handle_) {
        unzClose(static_cast<unzFile>(handle_));
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Error ZipReader::makeError(std::int64_t code, const std::string& entry, const std::string& reason) const {
    return zipError(code, path_, entry, reason);
}

bool ZipReader::check(const ZipLimits& limits, Error* error) const {
    // Views of the entries' own names, which outlive the check.
    std::unordered_set<std::string_view> names;
    names.reserve(entries_.size());
    std::uint64_t compressedTotal = 0;
    for (const auto& entry : entries_) {
        const std::string& name = entry.name;
        auto refuse = [&](const std::string& reason) {
            setError(error, makeError(ZipArchiveErrorUnsafe, name, reason));
            return false;
        };
        if (name.empty()) {
            return refuse("an entry has no name");
        }
        if (name.find('\0') != std::string::npos) {
            return refuse("the name holds a NUL character");
        }
        if (name[0] == '/' || name[0] == '\\' ||
            (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')) {
            return refuse("the name is absolute");
        }
        // Components split at either slash, since archives made on Windows may use backslashes.
        const std::string_view whole(name);
        std::size_t start = 0;
        while (start <= whole.size()) {
            const std::size_t end = whole.find_first_of("/\\", start);
            if (whole.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") {
                return refuse("the name climbs out of its folder (\"..\")");
            }
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
        const std::uint32_t type = entry.mode() & kZipModeTypeMask;
        if (type == kZipModeSymlink) {
            return refuse("the entry is a symbolic link");
        }
        if (type != 0 && type != kZipModeRegular && type != kZipModeDirectory) {
            return refuse("the entry is a device or special file (mode " + modeText(entry.mode()) + ")");
        }
        if (entry.encrypted) {
            return refuse("the entry is encrypted");
        }
        if (entry.method != 0 && entry.method != Z_DEFLATED) {
            return refuse("the entry uses compression method " + std::to_string(entry.method));
        }
        if (entry.uncompressedSize > limits.maximumEntrySize) {
            return refuse("the entry declares " + std::to_string(entry.uncompressedSize) + " bytes, more than " +
                          std::to_string(limits.maximumEntrySize));
        }
        if (entry.uncompressedSize > limits.ratioFloor &&
            static_cast<double>(entry.uncompressedSize) >
                limits.maximumRatio * static_cast<double>(std::max<std::uint64_t>(entry.compressedSize, 1))) {
            return refuse("the entry's compression ratio is over " +
                          std::to_string(static_cast<int>(limits.maximumRatio)) + ":1");
        }
        if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
            return refuse("a stored entry's sizes differ");
        }
        if (!names.insert(whole).second) {
            return refuse("two entries have this name");
        }
        compressedTotal += entry.compressedSize;
        if (compressedTotal > fileSize_) {
            return refuse("the entry's data lies past the end of the file (truncated archive)");
        }
    }
    return true;
}

std::optional<Data> ZipReader::readData(std::size_t index, std::uint64_t cap, Error* error) {
    if (index >= entries_.size()) {
        setError(error, makeError(ZipArchiveErrorRead, {}, "no entry " + std::to_string(index)));
        return std::nullopt;
    }
    const ZipEntryInfo& entry = entries_[index];
    auto* handle = static_cast<unzFile>(handle_);
    unz64_file_pos position{positions_[index].first, positions_[index].second};
    if (unzGoToFilePos64(handle, &position) != UNZ_OK || unzOpenCurrentFile(handle) != UNZ_OK) {
        setError(error, makeError(ZipArchiveErrorRead, entry.name, "the entry cannot be opened"));
        return std::nullopt;
    }
    if (entry.uncompressedSize > cap) {
        unzCloseCurrentFile(handle);
        setError(error, makeError(ZipArchiveErrorTooLarge, entry.name,
                                  "the entry declares more than " + std::to_string(cap) + " bytes"));
        return std::nullopt;
    }
    Data data;
    data.reserve(static_cast<std::size_t>(entry.uncompressedSize));
    std::uint8_t buffer[65536];
    while (true) {
        const int count = unzReadCurrentFile(handle, buffer, sizeof buffer);
        if (count < 0) {
            unzCloseCurrentFile(handle);
            setError(error, makeError(ZipArchiveErrorRead, entry.name, "the entry's data is damaged or truncated"));
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        if (data.size() + static_cast<std::size_t>(count) > entry.uncompressedSize) {
            unzCloseCurrentFile(handle);
            setError(error, makeError(ZipArchiveErrorTooLarge, entry.name, "the entry holds more bytes than declared"));
            return std::nullopt;
        }
        data.insert(data.end(), buffer, buffer + count);
    }
    const int closed = unzCloseCurrentFile(handle);
    if (data.size() != entry.uncompressedSize) {
        setError(error, makeError(ZipArchiveErrorRead, entry.name, "the entry's data ends early"));
        return std::nullopt;
    }
    if (closed == UNZ_CRCERROR ||
        static_cast<std::uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), data.data(), data.size())) != entry.crc) {
        setError(error, makeError(ZipArchiveErrorChecksum, entry.name, "the entry's data does not match its CRC"));
        return std::nullopt;
    }
    if (closed != UNZ_OK) {
        setError(error, makeError(ZipArchiveErrorRead, entry.name, "the entry's data cannot be read"));
        return std::nullopt;
    }
    return data;
}

} // namespace fnd
