/*
 * Tests AdtsJoiner on hand-built ADTS frames. scan must count frames, report the sample rate and
 * refuse truncated, non-ADTS or empty input. join must concatenate files in the given order,
 * report frame count and duration, and leave no output or .part file when one input is broken.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AdtsJoiner.h"

using namespace kavelo::backend;
namespace fs = std::filesystem;

namespace {
// One ADTS frame (AAC-LC, 48 kHz, mono, no CRC) with `payload` bytes after the header.
std::string frame(size_t payload) {
    size_t len = 7 + payload;
    std::string f(len, '\x11');
    f[0] = '\xFF';
    f[1] = '\xF1';
    f[2] = static_cast<char>((1 << 6) | (3 << 2));  // profile LC, 48000 Hz
    // Bytes 3 to 5 carry the 13-bit frame length, header included. Payload 20 gives length 27, so
    // byte 3 gets 0 in its low bits, byte 4 gets 3 and byte 5 gets 0x7F.
    f[3] = static_cast<char>((1 << 6) | ((len >> 11) & 0x03));
    f[4] = static_cast<char>((len >> 3) & 0xFF);
    f[5] = static_cast<char>(((len & 0x07) << 5) | 0x1F);
    f[6] = '\xFC';
    return f;
}
}  // namespace

TEST(AdtsJoinerTest, CountsFramesAndRejectsBrokenData) {
    std::string two = frame(20) + frame(30);
    auto ok = AdtsJoiner::scan(two);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.frames, 2u);
    EXPECT_EQ(ok.sampleRate, 48000);

    // Dropping the last byte leaves the second frame shorter than its declared length.
    EXPECT_FALSE(AdtsJoiner::scan(two.substr(0, two.size() - 1)).ok);  // cut short
    EXPECT_FALSE(AdtsJoiner::scan("ID3 not audio").ok);
    EXPECT_FALSE(AdtsJoiner::scan("").ok);
}

TEST(AdtsJoinerTest, JoinsInOrderAndLeavesNothingOnFailure) {
    fs::path dir = fs::temp_directory_path() / ("adts-join-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto write = [&](const char* name, const std::string& data) {
        std::ofstream(dir / name, std::ios::binary) << data;
        return dir / name;
    };
    auto a = write("a.aac", frame(10));
    auto b = write("b.aac", frame(12) + frame(14));
    auto joined = AdtsJoiner::join({a, b}, dir / "out" / "all.aac");
    ASSERT_TRUE(joined.ok) << joined.problem;
    EXPECT_EQ(joined.frames, 3u);
    // Each AAC frame holds 1024 samples, so 3 frames at 48 kHz last 0.064 s.
    EXPECT_NEAR(joined.seconds, 3 * 1024.0 / 48000, 1e-9);
    EXPECT_EQ(fs::file_size(dir / "out" / "all.aac"),
              frame(10).size() + frame(12).size() + frame(14).size());

    auto bad = write("bad.aac", "garbage");
    auto failed = AdtsJoiner::join({a, bad}, dir / "out" / "broken.aac");
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.problem.find("bad.aac"), std::string::npos);
    // A failed join must remove both the output and its temporary .part file.
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.aac"));
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.aac.part"));
    fs::remove_all(dir);
}
