/*
 * Checks the tar extractor against archives built in memory. Each case writes the bytes to a
 * package file in a temporary folder and extracts them into an out folder beside it. One test
 * unpacks the same entries from a plain and a gzip archive. Another checks that a pax path record
 * renames the entry after it. The last two expect hostile and damaged archives to be refused.
 * Loops clear the out folder before every case, because the helper only recreates the folder and
 * does not empty it.
 */
#include "TarExtractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TarBuilder.h"
#include "TempFolder.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using test::TarBuilder;

class TarExtractorTest : public testing::Test {
protected:
    // Overwrites the package file on each call. create_directory returns false without an error
    // when out already exists, so leftovers stay unless the caller removed the folder first.
    Status extract(const std::string& archiveBytes) {
        test::writeFile(folder.path() / "package", archiveBytes);
        fs::create_directory(destination());
        return TarExtractor::extract(folder.path() / "package", destination());
    }
    fs::path destination() const { return folder.path() / "out"; }

    test::TempFolder folder;
};

TEST_F(TarExtractorTest, UnpacksFilesFoldersLinksAndModesFromPlainAndGzipArchives) {
    TarBuilder archive;
    // Covers ./-prefixed and bare names, a file whose parent folders have no entry, and a symlink
    // listed before the file it names. It also covers a folder symlink two levels up and a hard
    // link to an earlier file. The checks below read through that folder link, which resolves to
    // bin.
    archive.directory("./")
        .directory("./bin/")
        .file("./bin/kavelo", "#!/bin/sh\n", 0755)
        .file("share/kavelo/ui/index.html", "<html>")  // parent folders not listed
        .symlink("lib/libkavelo.so", "libkavelo.so.1")
        .file("lib/libkavelo.so.1", "ELF")
        .symlink("share/kavelo/bin", "../../bin")
        .hardlink("bin/kavelo-copy", "bin/kavelo");
    for (const std::string& bytes : {archive.tar(), archive.gzip()}) {
        fs::remove_all(destination());
        ASSERT_TRUE(extract(bytes)) << "archive of " << bytes.size() << " bytes";
        EXPECT_EQ(test::readFile(destination() / "bin/kavelo"), "#!/bin/sh\n");
        EXPECT_EQ(test::readFile(destination() / "share/kavelo/ui/index.html"), "<html>");
        EXPECT_EQ(fs::read_symlink(destination() / "lib/libkavelo.so"), "libkavelo.so.1");
        EXPECT_EQ(test::readFile(destination() / "share/kavelo/bin/kavelo"), "#!/bin/sh\n");
        EXPECT_EQ(test::readFile(destination() / "bin/kavelo-copy"), "#!/bin/sh\n");
        struct stat program {
        }, data{};
        ASSERT_EQ(::stat((destination() / "bin/kavelo").c_str(), &program), 0);
        ASSERT_EQ(::stat((destination() / "share/kavelo/ui/index.html").c_str(), &data), 0);
        // index.html was added without a mode and is expected at 0644. Masking with 0777 drops the
        // file type and the setuid, setgid and sticky bits.
        EXPECT_EQ(program.st_mode & 0777, 0755u);
        EXPECT_EQ(data.st_mode & 0777, 0644u);
    }
}

TEST_F(TarExtractorTest, PaxHeadersCarryLongNames) {
    // The name is 217 characters, with one 150-character component. No split at a slash fits the
    // ustar 155-byte prefix and 100-byte name fields, so only the pax record can carry it.
    const std::string longName = "share/" + std::string(150, 'a') + "/" + std::string(60, 'b');
    ASSERT_TRUE(extract(TarBuilder().pax("path", longName).file("ignored", "long").tar()));
    EXPECT_EQ(test::readFile(destination() / longName), "long");
    EXPECT_FALSE(fs::exists(destination() / "ignored"));
}

// Every hostile archive is refused and leaves nothing outside the destination folder.
TEST_F(TarExtractorTest, RefusesEntriesThatWouldLeaveTheFolderOrAreNotPlainFiles) {
    struct Case {
        const char* what;
        TarBuilder archive;
        const char* errorPart;
    };
    std::vector<Case> cases;
    cases.push_back({"absolute path", TarBuilder().file("/tmp/kavelo-evil", "x"), "absoluut pad"});
    cases.push_back({"dot-dot", TarBuilder().file("bin/../../evil", "x"), ".."});
    cases.push_back(
        {"dot-dot in pax path", TarBuilder().pax("path", "../evil").file("ok", "x"), ".."});
    cases.push_back({"absolute link", TarBuilder().symlink("etc", "/etc"), "absoluut pad"});
    cases.push_back(
        {"link climbing out", TarBuilder().symlink("bin/up", "../../evil"), "buiten de versiemap"});
    // Read lexically, d/s/../.. leads back to the destination. With d/s resolved to the
    // destination itself, it climbs two levels above it, so only following the earlier link
    // reveals the escape.
    cases.push_back({"link climbing after descending",
                     TarBuilder().directory("d").symlink("d/s", "..").symlink("t", "d/s/../.."),
                     "buiten de versiemap"});
    // escape points at the destination itself, so the target stays inside. Even so, writing
    // through a link is expected to be refused.
    cases.push_back({"file through a link",
                     TarBuilder().symlink("escape", ".").file("escape/x", "x"), "koppeling"});
    cases.push_back(
        {"file over a link", TarBuilder().symlink("a", "b").file("a", "x"), "dubbel item"});
    cases.push_back({"duplicate file", TarBuilder().file("a", "1").file("a", "2"), "dubbel item"});
    cases.push_back({"hard link outside", TarBuilder().hardlink("a", "../etc/passwd"), ".."});
    cases.push_back(
        {"hard link to nothing", TarBuilder().hardlink("a", "missing"), "onbekend bestand"});
    // Type flags '3' and '6' are the ustar character device and FIFO.
    cases.push_back({"device", TarBuilder().entry("dev", '3', "", "", 0644), "niet-ondersteund"});
    cases.push_back({"fifo", TarBuilder().entry("pipe", '6', "", "", 0644), "niet-ondersteund"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(destination());
        Status result = extract(c.archive.tar());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().text.find(c.errorPart), std::string::npos) << result.error().text;
        // folder/evil is where bin/../../evil, ../evil and ../../evil taken from bin would land,
        // one level above out.
        EXPECT_FALSE(fs::exists(folder.path() / "evil"));
        EXPECT_FALSE(fs::exists("/tmp/kavelo-evil"));
    }
}

TEST_F(TarExtractorTest, RefusesDamagedArchives) {
    const std::string good = TarBuilder().file("bin/kavelo", std::string(5000, 'k')).tar();
    std::string badChecksum = good;
    // Byte 10 lies in the first header's name field, so flipping a bit there no longer matches the
    // stored header checksum.
    badChecksum[10] ^= 1;
    std::string gz = TarBuilder().file("bin/kavelo", std::string(5000, 'k')).gzip();
    // The 5000-byte file takes ten 512-byte blocks after its 512-byte header. So 2048 bytes stops
    // inside the data and 100 bytes inside the header. 1024 zero bytes are only the end marker
    // with no entry, and that is also expected to be refused.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut inside a file", good.substr(0, 2048)},
        {"cut inside a header", good.substr(0, 100)},
        {"bad checksum", badChecksum},
        {"not a tar archive", std::string(2048, 'x')},
        {"cut gzip stream", gz.substr(0, gz.size() / 2)},
        {"empty archive", std::string(1024, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(destination());
        EXPECT_FALSE(extract(c.bytes));
    }
}

}  // namespace
}  // namespace kavelo
