// The program's sentences on its error stream: each reaches the stream in one write, so that a line another thread
// writes to the same stream at the same moment lands before or after it, never inside.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "VDErrorWriter.h"

namespace {

// An unbuffered stream buffer that keeps each write it is handed as one piece, as the error stream's file does; the
// writes of several threads are kept in the order they came.
class PieceRecorder : public std::streambuf {
public:
    std::vector<std::string> pieces() {
        std::lock_guard lock(mutex_);
        return pieces_;
    }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::lock_guard lock(mutex_);
        pieces_.emplace_back(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char character = traits_type::to_char_type(c);
            xsputn(&character, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> pieces_;
};

TEST(ErrorWriter, EachSentenceIsOneWriteThatALogLineFromAnotherThreadCannotSplit) {
    PieceRecorder recorder;
    std::ostream stream(&recorder);
    const std::string sentence = "the note stores did not load in time";
    const std::string logLine = "W 12:00:00 Store: a log line of another thread\n";
    constexpr int kRounds = 200;
    std::thread logger([&] {
        std::ostream log(&recorder);
        for (int i = 0; i < kRounds; ++i) {
            log << logLine;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        VDWriteError(stream, sentence);
    }
    logger.join();
    int whole = 0;
    for (const auto& piece : recorder.pieces()) {
        if (piece != logLine) {
            EXPECT_EQ(piece, "vindel: " + sentence + "\n");
            ++whole;
        }
    }
    EXPECT_EQ(whole, kRounds);
}

} // namespace
