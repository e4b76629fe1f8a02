// The floor of the service listing benchmarks: a minimal blocking HTTP/1.1 client over one kept-alive loopback
// connection. It writes a request, reads the status line, the headers and a body of known length or in chunks, and
// nothing else: no worker thread, no queues, no retries. The benchmarks fetch and parse the same pages with it that
// the stores fetch, so the store's time over this one is what the client, the store and their threads add.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench_http {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;

    std::optional<std::string> header(const std::string& lowerName) const {
        for (const auto& [name, value] : headers) {
            if (name == lowerName) {
                return value;
            }
        }
        return std::nullopt;
    }
};

class PlainConnection {
public:
    explicit PlainConnection(int port) : port_(port) {}
    ~PlainConnection() { close(); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    // Sends one request on the kept connection (opening it first when there is none, or again once when the server
    // closed an idle one); nullopt when no answer could be read.
    std::optional<Reply> request(const std::string& method, const std::string& target,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body) {
        std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        for (const auto& [name, value] : headers) {
            text += name + ": " + value + "\r\n";
        }
        text += "\r\n";
        text += body;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool reused = fd_ >= 0;
            if (!reused && !open()) {
                return std::nullopt;
            }
            if (sendAll(text)) {
                if (auto reply = readReply()) {
                    return reply;
                }
            }
            close();
            if (!reused) {
                break;
            }
        }
        return std::nullopt;
    }

    // Connections opened so far: 1 when every request went over the same one.
    int connectionsOpened() const { return opened_; }

private:
    bool open() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) {
            return false;
        }
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close();
            return false;
        }
        ++opened_;
        buffer_.clear();
        return true;
    }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        buffer_.clear();
    }

    bool sendAll(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads more bytes into the buffer; false at the end of the connection.
    bool fill() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // The next line ending in CRLF, taken from the buffer.
    std::optional<std::string> line() {
        std::size_t end;
        while ((end = buffer_.find("\r\n")) == std::string::npos) {
            if (!fill()) {
                return std::nullopt;
            }
        }
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return text;
    }

    bool take(std::size_t bytes, std::string& into) {
        while (buffer_.size() < bytes) {
            if (!fill()) {
                return false;
            }
        }
        into.append(buffer_, 0, bytes);
        buffer_.erase(0, bytes);
        return true;
    }

    std::optional<Reply> readReply() {
        auto status = line();
        if (!status || status->rfind("HTTP/1.", 0) != 0 || status->size() < 12) {
            return std::nullopt;
        }
        Reply reply;
        reply.status = std::atoi(status->c_str() + 9);
        for (;;) {
            auto header = line();
            if (!header) {
                return std::nullopt;
            }
            if (header->empty()) {
                break;
            }
            auto colon = header->find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string name = header->substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::size_t start = header->find_first_not_of(' ', colon + 1);
            reply.headers.emplace_back(std::move(name), start == std::string::npos ? "" : header->substr(start));
        }
        if (auto length = reply.header("content-length")) {
            if (!take(static_cast<std::size_t>(std::strtoull(length->c_str(), nullptr, 10)), reply.body)) {
                return std::nullopt;
            }
        } else if (reply.header("transfer-encoding").value_or("") == "chunked") {
            for (;;) {
                auto size = line();
                if (!size) {
                    return std::nullopt;
                }
                std::size_t bytes = std::strtoull(size->c_str(), nullptr, 16);
                if (bytes == 0) {
                    line(); // the empty line after the last chunk
                    break;
                }
                std::string crlf;
                if (!take(bytes, reply.body) || !take(2, crlf)) {
                    return std::nullopt;
                }
            }
        }
        if (reply.header("connection").value_or("") == "close") {
            close();
        }
        return reply;
    }

    int port_;
    int fd_ = -1;
    int opened_ = 0;
    std::string buffer_;
};

} // namespace bench_http
