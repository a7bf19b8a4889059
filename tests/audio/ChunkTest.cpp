// ADTS framing, chunk cutting, chunk files and the folder rules of the chunk store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "AudioTestSupport.h"
#include "audio/AdtsHeader.h"
#include "audio/Base64.h"
#include "audio/ChunkAccumulator.h"
#include "audio/ChunkSink.h"
#include "audio/ChunkStore.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;

// Makes a fresh, uniquely named folder under the system temp directory and deletes it, with
// everything inside it, when the object goes out of scope.
class TemporaryFolder {
public:
    TemporaryFolder() {
        // Two random_device values make name clashes between parallel runs unlikely. A leftover
        // folder with the same name is removed first, so each test starts empty.
        m_path =
            fs::temp_directory_path() / ("kavelo-audio-" + std::to_string(std::random_device{}()) +
                                         "-" + std::to_string(std::random_device{}()));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(AdtsHeader, EncodesTheFrameLength) {
    struct Case {
        std::size_t payload;
        std::array<std::uint8_t, 7> header;
    };
    const Case cases[] = {
        {250, {0xFF, 0xF1, 0x4C, 0x40, 0x20, 0x3F, 0xFC}},
        {8000, {0xFF, 0xF1, 0x4C, 0x43, 0xE8, 0xFF, 0xFC}},
        {0, {0xFF, 0xF1, 0x4C, 0x40, 0x00, 0xFF, 0xFC}},
        {kMaximumAdtsPayload, {0xFF, 0xF1, 0x4C, 0x43, 0xFF, 0xFF, 0xFC}},
    };
    // Covers a mid-size payload, the empty payload and kMaximumAdtsPayload. The check below then
    // confirms that adtsFrame puts the 7-byte header in front of the unchanged payload: 3 bytes
    // become a 10-byte frame.
    for (const Case& c : cases)
        EXPECT_EQ(adtsHeader(c.payload), c.header) << c.payload;

    const std::vector<std::uint8_t> payload{1, 2, 3};
    const std::vector<std::uint8_t> frame = adtsFrame(payload);
    ASSERT_EQ(frame.size(), 10u);
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 7, frame.end()), payload);
}

TEST(Base64, StandardAlphabetWithPadding) {
    // The inputs cover no padding, one and two pad characters, and bytes above 0x7F.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFF\xF1\xFE", "//H+"},
    };
    for (const auto& [input, expected] : cases) {
        const std::vector<std::uint8_t> bytes(input.begin(), input.end());
        EXPECT_EQ(base64Encode(bytes), expected);
    }
}

TEST(ChunkStore, NamesFilesAndParsesThemBack) {
    // Names are zero-padded to five digits, and longer numbers are written out in full up to the
    // uint32 maximum.
    EXPECT_EQ(ChunkStore::fileName(7), "00007.aac");
    EXPECT_EQ(ChunkStore::fileName(100000), "100000.aac");
    EXPECT_EQ(ChunkStore::fileName(123456), "123456.aac");
    EXPECT_EQ(ChunkStore::partFileName(1), "00001.aac.part");
    EXPECT_EQ(ChunkStore::fileName(4294967295u), "4294967295.aac");

    // Only the lowercase .aac extension, digits with at most one leading plus, and values that fit
    // in 32 bits are accepted. Part files, other signs, spaces, letters and doubled extensions are
    // refused.
    const std::pair<const char*, std::optional<std::uint32_t>> names[] = {
        {"00001.aac", 1},
        {"00010.aac", 10},
        {"+4.aac", 4},
        {"4294967295.aac", 4294967295u},
        {"0.aac", 0},
        {"4.AAC", std::nullopt},
        {"99999999999.aac", std::nullopt},
        {"4294967296.aac", std::nullopt},
        {"00003.aac.part", std::nullopt},
        {"++4.aac", std::nullopt},
        {"-4.aac", std::nullopt},
        {"+.aac", std::nullopt},
        {".aac", std::nullopt},
        {"4 .aac", std::nullopt},
        {"a1.aac", std::nullopt},
        {"1.aac.aac", std::nullopt},
        {"notes.txt", std::nullopt},
        {"12", std::nullopt},
    };
    for (const auto& [name, sequence] : names)
        EXPECT_EQ(ChunkStore::sequenceOfFileName(name), sequence) << name;
}

TEST(ChunkStore, SafeIdReplacesOnlySlashes) {
    // Only forward and back slashes become underscores; dots, spaces, colons and non-ASCII letters
    // pass through unchanged.
    EXPECT_EQ(ChunkStore::safeId("a/b\\c"), "a_b_c");
    EXPECT_EQ(ChunkStore::safeId("win-1700000000000-ab12cd"), "win-1700000000000-ab12cd");
    EXPECT_EQ(ChunkStore::safeId("../.."), ".._..");
    EXPECT_EQ(ChunkStore::safeId("naam met spatie:é"), "naam met spatie:é");
}

TEST(ChunkStore, ChunkFolderIsCreatedBelowTheDataFolder) {
    TemporaryFolder data;
    // The store gets its data folder through a callback, so each test can point it at its own
    // temporary folder or make it fail.
    ChunkStore store([&]() -> Result<fs::path> { return data.path(); });
    auto folder = store.chunkFolder("a/b\\c");
    ASSERT_TRUE(folder) << folder.error().text;
    // The path is the data folder, then recordings, then the sanitized id, then chunks, and the
    // call also creates it on disk.
    EXPECT_EQ(folder.value(), data.path() / "recordings" / "a_b_c" / "chunks");
    EXPECT_TRUE(fs::is_directory(folder.value()));
    // ".._.." is an ordinary folder name once the slashes are replaced.
    auto dotted = store.chunkFolder("../..");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted.value(), data.path() / "recordings" / ".._.." / "chunks");
}

TEST(ChunkStore, RefusesIdsThatWouldLeaveTheRecordingsFolder) {
    TemporaryFolder data;
    ChunkStore store([&]() -> Result<fs::path> { return data.path(); });
    // The empty id, dot-only names and an id with an embedded NUL are refused. The length argument
    // 5 keeps the NUL in the string.
    for (const std::string& id : {std::string(""), std::string("."), std::string(".."),
                                  std::string("...."), std::string("ab\0cd", 5)}) {
        auto folder = store.chunkFolder(id);
        ASSERT_FALSE(folder) << id;
        // Each error starts with the fixed prefix and carries a reason after it.
        EXPECT_EQ(folder.error().text.rfind("kon chunk-map niet maken: ", 0), 0u)
            << folder.error().text;
        EXPECT_GT(folder.error().text.size(), std::string("kon chunk-map niet maken: ").size());
    }
    // A refused id leaves the data folder untouched; not even recordings is created.
    EXPECT_FALSE(fs::exists(data.path() / "recordings"));
    EXPECT_FALSE(fs::exists(data.path() / "chunks"));
}

TEST(ChunkStore, ReportsDataFolderAndCreationErrors) {
    ChunkStore noData([]() -> Result<fs::path> { return Error{"geen thuismap"}; });
    auto missing = noData.chunkFolder("x");
    ASSERT_FALSE(missing);
    // The fixed prefix is put in front of the callback's own error text.
    EXPECT_EQ(missing.error().text, "geen app_data_dir: geen thuismap");

    TemporaryFolder data;
    std::ofstream(data.path() / "recordings") << "a file where the folder should be";
    ChunkStore blocked([&]() -> Result<fs::path> { return data.path(); });
    auto folder = blocked.chunkFolder("x");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text.rfind("kon chunk-map niet maken: ", 0), 0u);
}

TEST(ChunkStore, SweepRemovesOtherRecordingsOlderThanSevenDays) {
    TemporaryFolder data;
    const fs::path recordings = data.path() / "recordings";
    const auto now = std::chrono::system_clock::now();
    // Turns an age in days before now into the file-clock time that last_write_time takes.
    const auto daysAgo = [&](int days) {
        return std::chrono::file_clock::from_sys(now - std::chrono::hours(24 * days));
    };
    struct Entry {
        const char* name;
        int age;
        bool kept;
    };
    // Only other recordings older than seven days are removed: eight-days goes, six-days and fresh
    // stay, and current stays even at 30 days because its id is passed to sweep.
    const Entry entries[] = {
        {"eight-days", 8, false}, {"six-days", 6, true}, {"current", 30, true}, {"fresh", 0, true}};
    for (const Entry& entry : entries) {
        fs::create_directories(recordings / entry.name / "chunks");
        std::ofstream(recordings / entry.name / "chunks" / "00001.aac") << "x";
        // The time is set after the chunk file is written, since creating entries inside a folder
        // updates that folder's modification time.
        fs::last_write_time(recordings / entry.name, daysAgo(entry.age));
    }
    // A 30-day-old plain file checks that sweep removes only folders.
    std::ofstream(recordings / "old-file") << "files directly in recordings stay";
    fs::last_write_time(recordings / "old-file", daysAgo(30));

    ChunkStore store([&]() -> Result<fs::path> { return data.path(); });
    store.sweep("current", now);
    for (const Entry& entry : entries)
        EXPECT_EQ(fs::exists(recordings / entry.name), entry.kept) << entry.name;
    EXPECT_TRUE(fs::exists(recordings / "old-file"));

    // No recordings folder yet, or no data folder: nothing happens.
    TemporaryFolder empty;
    // Both calls only have to return without throwing.
    ChunkStore(([&]() -> Result<fs::path> { return empty.path(); })).sweep("x", now);
    ChunkStore([]() -> Result<fs::path> { return Error{"nee"}; }).sweep("x", now);
}

TEST(ChunkStore, StoredChunksAreListedInSequenceOrder) {
    TemporaryFolder folder;
    // Only well-formed names count, by the same rules as sequenceOfFileName, and +4.aac counts as
    // 4. The result is sorted by number, not by name.
    for (const char* name : {"00002.aac", "00010.aac", "00001.aac", "00003.aac.part", "+4.aac",
                             "4.AAC", "99999999999.aac", "readme.txt"}) {
        std::ofstream(folder.path() / name) << name;
    }
    auto stored = ChunkStore::storedChunks(folder.path());
    ASSERT_TRUE(stored);
    std::vector<std::uint32_t> sequences;
    for (const StoredChunk& chunk : stored.value())
        sequences.push_back(chunk.sequence);
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{1, 2, 4, 10}));

    // A folder that does not exist is an error with a message, not an empty list.
    auto missing = ChunkStore::storedChunks(folder.path() / "nope");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().text.empty());
}

TEST(ChunkAccumulator, CutsAtTheSizeLimitAndNumbersWithoutGaps) {
    ChunkAccumulator accumulator;
    const std::vector<std::uint8_t> frame(1000, 0xAB);
    std::vector<AudioChunk> chunks;
    // 250 frames of 1000 bytes make 250000 bytes. A cut needs 99 frames to pass 98304, so two
    // chunks of 99000 come out while appending and 52000 bytes wait for cut.
    for (int i = 0; i < 250; ++i) {
        if (auto chunk = accumulator.append(frame))
            chunks.push_back(std::move(*chunk));
    }
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes.size(), 99000u);  // at least 98304, by less than one frame more
    EXPECT_EQ(chunks[0].sequence, 1u);
    EXPECT_EQ(chunks[1].sequence, 2u);
    EXPECT_FALSE(chunks[0].isFinal);

    // cut(true) hands out the rest as final chunk 3. A second cut has nothing left and gives no
    // chunk, while lastSequence stays 3.
    auto rest = accumulator.cut(true);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->bytes.size(), 52000u);
    EXPECT_EQ(rest->sequence, 3u);
    EXPECT_TRUE(rest->isFinal);
    EXPECT_FALSE(accumulator.cut(true).has_value());
    EXPECT_EQ(accumulator.lastSequence(), 3u);
}

TEST(ChunkSink, StoresThenAnnouncesWithTheFixedPayload) {
    TemporaryFolder folder;
    testing::RecordedEvents events;
    auto accumulator = std::make_shared<ChunkAccumulator>();
    // What was synced, and how long the file was at that moment.
    std::vector<std::pair<fs::path, std::uintmax_t>> synced;
    // Records the file size at sync time, so the test can show the whole chunk was written before
    // the sync; directories are recorded as 0.
    const SyncToDisk sync = [&synced](const fs::path& path) {
        synced.emplace_back(path, fs::is_directory(path) ? 0 : fs::file_size(path));
        return true;
    };
    ChunkSink sink(events, sync, folder.path(), "rec/1", accumulator);
    // Each frame is 8000 payload bytes plus a 7-byte header, 8007 in all. Twelve make 96084, under
    // 98304, and the thirteenth reaches 104091, so exactly one chunk is cut and announced.
    const std::vector<std::uint8_t> frame = adtsFrame(std::vector<std::uint8_t>(8000, 0x11));
    for (int i = 0; i < 13; ++i)
        sink(frame);

    const auto chunks = events.named("audio://chunk");
    ASSERT_EQ(chunks.size(), 1u);
    const Json& payload = chunks[0];
    std::vector<std::string> keys;
    for (const auto& item : payload.items())
        keys.push_back(item.key());
    // The test fixes the payload's key order as well as its values.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"sequence", "isFinal", "data", "recordingId", "sampleRate",
                                        "channels", "route", "configVersion", "bytes"}));
    EXPECT_EQ(payload["sequence"], 1);
    EXPECT_EQ(payload["isFinal"], false);
    EXPECT_EQ(payload["recordingId"], "rec/1");
    EXPECT_EQ(payload["sampleRate"], 48000);
    EXPECT_EQ(payload["channels"], 1);
    EXPECT_EQ(payload["route"], "windows_wasapi");
    EXPECT_EQ(payload["configVersion"], 1);
    EXPECT_EQ(payload["bytes"], 13 * 8007);

    const std::vector<std::uint8_t> stored = readFile(folder.path() / "00001.aac");
    EXPECT_EQ(stored.size(), 13u * 8007u);
    // The data field is the Base64 of exactly the bytes in the final file.
    EXPECT_EQ(base64Encode(stored), payload["data"].get<std::string>());
    EXPECT_FALSE(fs::exists(folder.path() / "00001.aac.part"));
    // The whole file reached the disk under its temporary name, then the rename did.
    EXPECT_EQ(synced, (std::vector<std::pair<fs::path, std::uintmax_t>>{
                          {folder.path() / "00001.aac.part", 13u * 8007u}, {folder.path(), 0}}));
}

TEST(ChunkSink, AFileThatDidNotReachTheDiskKeepsItsTemporaryName) {
    TemporaryFolder folder;
    testing::RecordedEvents events;
    // With a sync that always fails, the rename is not done, yet the chunk is still announced.
    const SyncToDisk failing = [](const fs::path&) { return false; };
    storeAndAnnounce(events, failing, folder.path(), "r", AudioChunk{{0xFF, 0xF1, 1, 2}, 3, false});
    EXPECT_TRUE(fs::exists(folder.path() / "00003.aac.part"));
    EXPECT_FALSE(fs::exists(folder.path() / "00003.aac"));
    EXPECT_EQ(events.named("audio://chunk").size(), 1u);
}

TEST(ChunkSink, AnnouncesEvenWhenTheFolderIsGone) {
    TemporaryFolder folder;
    testing::RecordedEvents events;
    const fs::path gone = folder.path() / "deleted" / "chunks";
    // An empty SyncToDisk is passed and the folder is missing. The event still carries the
    // sequence, final flag and Base64 data, and the folder is not created again.
    storeAndAnnounce(events, {}, gone, "r", AudioChunk{{0xFF, 0xF1, 1, 2}, 5, true});
    const auto chunks = events.named("audio://chunk");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]["sequence"], 5);
    EXPECT_EQ(chunks[0]["isFinal"], true);
    EXPECT_EQ(chunks[0]["data"], "//EBAg==");
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace kavelo
