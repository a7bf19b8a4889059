/*
 * Extracts a gzip-compressed or plain tar archive into an existing destination folder.
 * `TarExtractor::extract` opens both, wraps the archive in zlib's reader, and `Extraction::run`
 * reads 512-byte header blocks. It gathers GNU long-name and pax records as overrides for the next
 * real entry, then `write` creates each file, folder, symbolic link or hard link relative to the
 * destination's descriptor. Paths are split by `safeComponents` and walked with `openParent`,
 * which refuses symbolic links along the way; link targets are checked before creation. The first
 * error stops extraction, and entries already written stay in place.
 */
#include "TarExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavelo {
namespace {

// Tar's record unit: every header is one block, and every data area is padded to a multiple of it.
constexpr size_t kBlock = 512;
// Names and pax records beyond this are refused rather than held in memory.
constexpr std::uint64_t kMaxMetadataBytes = 64 * 1024;

// Lets `GzHandle` release the zlib stream with `gzclose`, which also closes the descriptor it was
// opened on.
struct GzCloser {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzHandle = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

// A file descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Closes the descriptor it holds before taking the other's, so no descriptor leaks on
    // reassignment.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives up ownership without closing, for when another owner (here zlib) takes over the
    // descriptor.
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Reads `errno`, so call it straight after the failing system call, before anything else can
// change it.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Reads the (possibly gzip-compressed) archive; zlib passes plain files through unchanged.
class ArchiveReader {
public:
    // Borrows the stream; `extract` owns it through `GzHandle`.
    explicit ArchiveReader(gzFile file) : m_file(file) {}

    // Reads exactly `size` bytes; an error at a short read or a corrupt stream.
    Status readExactly(char* data, size_t size) {
        while (size > 0) {
            // Reads are capped at 1 MiB because `gzread` takes an unsigned length and returns an
            // int count.
            const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size, 1 << 20));
            const int count = gzread(m_file, data, chunk);
            if (count < 0) {
                int code = 0;
                const char* message = gzerror(m_file, &code);
                return Error{std::string("pakket beschadigd: ") + (message ? message : "?")};
            }
            // A zero count before `size` bytes arrive means the stream ended inside data it
            // promised.
            if (count == 0)
                return Error{"pakket is afgekapt"};
            data += count;
            size -= static_cast<size_t>(count);
        }
        return {};
    }

    // Reads one header block; answers false at a clean end of the stream.
    Result<bool> readBlock(std::array<char, kBlock>& block) {
        // A zero count on the first read is a clean end. A partial block is completed with
        // `readExactly`, so a stream that stops mid-header is reported as truncated.
        const int count = gzread(m_file, block.data(), kBlock);
        if (count < 0)
            return Error{"pakket beschadigd"};
        if (count == 0)
            return false;
        if (static_cast<size_t>(count) != kBlock) {
            if (auto rest = readExactly(block.data() + count, kBlock - count); !rest) {
                return rest.error();
            }
        }
        return true;
    }

    // Discards data through an 8 KiB buffer. Used for padding and for data the entry type does not
    // need, so the reader stays aligned on block boundaries.
    Status skip(std::uint64_t size) {
        std::array<char, 8192> buffer;
        while (size > 0) {
            const size_t chunk = static_cast<size_t>(std::min<std::uint64_t>(size, buffer.size()));
            if (auto read = readExactly(buffer.data(), chunk); !read)
                return read;
            size -= chunk;
        }
        return {};
    }

private:
    gzFile m_file;
};

// Rounds up to whole blocks: 0 stays 0, 1 and 512 become 512, 513 becomes 1024.
std::uint64_t paddedSize(std::uint64_t size) {
    return (size + kBlock - 1) / kBlock * kBlock;
}

// Stops at the first NUL or at `length`, since a tar field that fills its whole width has no
// terminating NUL.
std::string field(const std::array<char, kBlock>& block, size_t offset, size_t length) {
    const char* start = block.data() + offset;
    return std::string(start, strnlen(start, length));
}

// Octal numbers with NUL/space padding, or GNU base-256 for large values.
std::optional<std::uint64_t> numberField(const std::array<char, kBlock>& block, size_t offset,
                                         size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data() + offset);
    // Base-256 form: the lead byte's high bit is set. Only 0x80 is accepted, and the remaining
    // bytes are read big-endian. The `>> 56` test refuses any value whose next shift would
    // overflow 64 bits.
    if (bytes[0] & 0x80) {
        if (bytes[0] != 0x80)
            return std::nullopt;  // negative or too large
        std::uint64_t value = 0;
        for (size_t i = 1; i < length; ++i) {
            if (value >> 56)
                return std::nullopt;
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    // Octal form: leading spaces, then octal digits, then only spaces or NULs. "00000001750\0"
    // gives 1000, and an all-blank field gives 0. The `>> 60` test refuses a value before `* 8`
    // could overflow.
    std::uint64_t value = 0;
    size_t i = 0;
    while (i < length && bytes[i] == ' ')
        ++i;
    bool any = false;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
        if (value >> 60)
            return std::nullopt;
        value = value * 8 + (bytes[i] - '0');
        any = true;
    }
    for (; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\0')
            return std::nullopt;
    }
    if (!any)
        return 0;
    return value;
}

// The stored checksum (offset 148, 8 bytes) is compared with the sum of all 512 bytes, with the
// checksum field counted as eight spaces. Sums over both unsigned and signed chars are accepted: a
// byte 0xE9 adds 233 to one and -23 to the other.
bool checksumMatches(const std::array<char, kBlock>& block) {
    const auto stored = numberField(block, 148, 8);
    if (!stored)
        return false;
    std::uint64_t unsignedSum = 0;
    std::int64_t signedSum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        const bool inChecksum = i >= 148 && i < 156;
        unsignedSum += inChecksum ? ' ' : static_cast<unsigned char>(block[i]);
        signedSum += inChecksum ? ' ' : static_cast<signed char>(block[i]);
    }
    return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

// A block of zeros marks the end of the archive; `run` stops at the first one and reads no
// further.
bool isZeroBlock(const std::array<char, kBlock>& block) {
    for (char c : block) {
        if (c != 0)
            return false;
    }
    return true;
}

// Splits an archive path into its components. Refuses absolute paths and "..";
// drops "." and empty components ("./bin//x" is "bin/x").
Result<std::vector<std::string>> safeComponents(const std::string& path) {
    // Examples: "bin/" gives ["bin"], "./" gives [] (handled as the top folder by `write`), and
    // "a/../b" or "/etc/x" are errors.
    if (path.empty())
        return Error{"leeg pad in pakket"};
    if (path.front() == '/')
        return Error{"absoluut pad in pakket: " + path};
    std::vector<std::string> components;
    size_t start = 0;
    // `<=` lets the part after a trailing slash be examined; it is empty and dropped.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..")
            return Error{"pad met .. in pakket: " + path};
        if (!part.empty() && part != ".")
            components.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return components;
}

// A symbolic link's target may climb with leading ".." components only as far as the
// destination folder, and may not climb again after descending (a descended-into name
// could itself be a link, so a later ".." could leave the folder).
Status checkLinkTarget(const std::vector<std::string>& linkComponents, const std::string& target) {
    // Example for a link at "bin/tool" (depth 1): "../lib/x" passes, "../../x" drops depth to -1
    // and fails, and "lib/../x" fails because it climbs after descending.
    if (target.empty())
        return Error{"lege koppeling in pakket"};
    if (target.front() == '/')
        return Error{"koppeling naar absoluut pad in pakket: " + target};
    long depth = static_cast<long>(linkComponents.size()) - 1;  // folders above the link
    bool descended = false;
    size_t start = 0;
    while (start <= target.size()) {
        const size_t slash = target.find('/', start);
        const std::string part =
            target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (descended || --depth < 0) {
                return Error{"koppeling wijst buiten de versiemap: " + target};
            }
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return {};
}

// Opens (creating when `create`) the folder that holds the last component, walking one
// component at a time without following symbolic links.
Result<Fd> openParent(int root, const std::vector<std::string>& components, bool create) {
    // Works on a duplicate so that replacing `current` in the loop closes only descriptors this
    // function opened, never the caller's `root`.
    Fd current(::dup(root));
    if (!current.valid())
        return Error{systemError("dup")};
    // Every component except the last is a folder; the last is the entry's own name, created by
    // the caller in the returned folder.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string& name = components[i];
        // An existing name is accepted here. The following `openat` with `O_NOFOLLOW |
        // O_DIRECTORY` then fails with ELOOP for a symbolic link or ENOTDIR for a file, which ends
        // extraction.
        if (create && ::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            return Error{systemError("kan map " + name + " niet maken")};
        }
        Fd next(
            ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR) {
                return Error{"pad in pakket loopt via een koppeling of bestand: " + name};
            }
            return Error{systemError("kan map " + name + " niet openen")};
        }
        current = std::move(next);
    }
    return current;
}

// One archive member as `write` needs it: its final path after overrides, link target, data size,
// type letter, and mode bits (only the owner-execute bit is used).
struct Entry {
    std::string path;
    std::string linkTarget;
    std::uint64_t size = 0;
    char type = '0';
    unsigned mode = 0644;
};

// Applies the records of a pax extended header to the next entry.
Status applyPax(const std::string& records, std::optional<std::string>& path,
                std::optional<std::string>& linkPath, std::optional<std::uint64_t>& size) {
    // Each pax record is "LEN key=value\n", with LEN counting the whole record. "19
    // path=bin/kavelo\n" has length 19 and space at 2, so `substr(3, 15)` gives "path=bin/kavelo".
    // Keys other than path, linkpath and size are ignored.
    size_t position = 0;
    while (position < records.size()) {
        const size_t space = records.find(' ', position);
        if (space == std::string::npos)
            return Error{"ongeldige pax-kop in pakket"};
        size_t length = 0;
        for (size_t i = position; i < space; ++i) {
            // Stops once the value already exceeds the buffer, before further digits could
            // overflow it; such a length fails the bounds check below anyway.
            if (records[i] < '0' || records[i] > '9' || length > records.size()) {
                return Error{"ongeldige pax-kop in pakket"};
            }
            length = length * 10 + static_cast<size_t>(records[i] - '0');
        }
        if (length == 0 || position + length > records.size() ||
            records[position + length - 1] != '\n') {
            return Error{"ongeldige pax-kop in pakket"};
        }
        const std::string record = records.substr(space + 1, position + length - space - 2);
        const size_t equals = record.find('=');
        if (equals == std::string::npos)
            return Error{"ongeldige pax-kop in pakket"};
        const std::string key = record.substr(0, equals);
        const std::string value = record.substr(equals + 1);
        if (key == "path") {
            path = value;
        } else if (key == "linkpath") {
            linkPath = value;
        } else if (key == "size") {
            // At most 19 decimal digits keeps `stoull` within 64 bits, so it cannot throw here.
            if (value.empty() || value.size() > 19 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                return Error{"ongeldige grootte in pax-kop"};
            }
            size = std::stoull(value);
        }
        position += length;
    }
    return {};
}

class Extraction {
public:
    Extraction(ArchiveReader& reader, int root) : m_reader(reader), m_root(root) {}

    // The optional values hold overrides from metadata entries until the next real entry uses
    // them. The loop ends at a zero block or a clean end of stream; an archive with no entries
    // before that is an error.
    Status run() {
        std::optional<std::string> longPath, longLink, paxPath, paxLink;
        std::optional<std::uint64_t> paxSize;
        std::array<char, kBlock> block;
        bool sawEntry = false;
        for (;;) {
            auto more = m_reader.readBlock(block);
            if (!more)
                return more.error();
            if (!more.value() || isZeroBlock(block)) {
                if (!sawEntry)
                    return Error{"pakket bevat geen bestanden"};
                return {};
            }
            if (!checksumMatches(block))
                return Error{"pakket is geen geldig tar-archief"};
            // `field` stops at the NUL, so POSIX "ustar\0" reads as "ustar", and GNU's magic reads
            // as "ustar " with its space.
            const std::string magic = field(block, 257, 6);
            if (magic != "ustar" && magic != "ustar ") {
                return Error{"pakket is geen ustar-archief"};
            }
            const auto headerSize = numberField(block, 124, 12);
            const auto mode = numberField(block, 100, 8);
            if (!headerSize || !mode)
                return Error{"ongeldige kop in pakket"};
            const char type = block[156];

            // Metadata entries: 'L' gives a long name, 'K' a long link target, 'x' pax records for
            // the next entry, and 'g' global pax records. Their data (at most 64 KiB) is read
            // whole and its padding skipped, so the next header starts on a block boundary.
            if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
                if (*headerSize > kMaxMetadataBytes)
                    return Error{"te grote kop in pakket"};
                std::string data(*headerSize, '\0');
                if (auto read = m_reader.readExactly(data.data(), data.size()); !read)
                    return read;
                if (auto skipped = m_reader.skip(paddedSize(*headerSize) - *headerSize); !skipped) {
                    return skipped;
                }
                // GNU long names end with a NUL, which is cut off here.
                if (type == 'L')
                    longPath = data.substr(0, strnlen(data.c_str(), data.size()));
                if (type == 'K')
                    longLink = data.substr(0, strnlen(data.c_str(), data.size()));
                if (type == 'x') {
                    if (auto applied = applyPax(data, paxPath, paxLink, paxSize); !applied) {
                        return applied;
                    }
                }
                continue;  // global pax headers ('g') carry nothing we use
            }

            Entry entry;
            // A NUL type byte is treated as a regular file.
            entry.type = type == '\0' ? '0' : type;
            // A pax size replaces the header's size, which lets entries exceed what the header
            // field can hold.
            entry.size = paxSize.value_or(*headerSize);
            entry.mode = static_cast<unsigned>(*mode);
            std::string name = field(block, 0, 100);
            const std::string prefix = field(block, 345, 155);
            // POSIX ustar splits long names into prefix and name; GNU uses that space otherwise.
            if (magic == "ustar" && block[262] == '\0' && !prefix.empty())
                name = prefix + "/" + name;
            // Precedence for both path and link target: pax record, then GNU long name, then the
            // header's own field.
            entry.path = paxPath.value_or(longPath.value_or(name));
            entry.linkTarget = paxLink.value_or(longLink.value_or(field(block, 157, 100)));
            // Cleared after each entry, so an override applies to exactly one entry.
            longPath.reset(), longLink.reset(), paxPath.reset(), paxLink.reset(), paxSize.reset();

            if (auto written = write(entry); !written)
                return written;
            sawEntry = true;
        }
    }

private:
    // Creates one entry beneath the root and consumes its data and padding, which leaves the
    // reader at the next header. Any error ends the whole extraction.
    Status write(const Entry& entry) {
        auto components = safeComponents(entry.path);
        if (!components)
            return components.error();
        const std::uint64_t padding = paddedSize(entry.size) - entry.size;
        if (components.value().empty()) {
            // The archive's own top folder ("./"): nothing to create.
            if (entry.type != '5')
                return Error{"ongeldig pad in pakket: " + entry.path};
            return m_reader.skip(entry.size + padding);
        }
        // Missing parent folders are created on the way, so entries need not be preceded by their
        // folders.
        auto parent = openParent(m_root, components.value(), true);
        if (!parent)
            return parent.error();
        const std::string& name = components.value().back();
        const int dir = parent.value().get();

        switch (entry.type) {
            case '0':
            case '7': {
                // Only the owner-execute bit counts: 0700 or 0775 become 0755, and 0600 or 0666
                // become 0644. Type '7' is written as a regular file.
                const mode_t mode = (entry.mode & 0100) ? 0755 : 0644;
                // `O_EXCL` turns a repeated name into an error, and `O_NOFOLLOW` refuses to write
                // through an existing link.
                Fd file(::openat(dir, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
                if (!file.valid()) {
                    if (errno == EEXIST)
                        return Error{"dubbel item in pakket: " + entry.path};
                    return Error{systemError("kan " + entry.path + " niet schrijven")};
                }
                std::vector<char> buffer(1 << 16);
                std::uint64_t left = entry.size;
                // Reads at most 64 KiB at a time. The inner loop handles short writes and retries
                // after EINTR.
                while (left > 0) {
                    const size_t chunk =
                        static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()));
                    if (auto read = m_reader.readExactly(buffer.data(), chunk); !read)
                        return read;
                    size_t done = 0;
                    while (done < chunk) {
                        const ssize_t written =
                            ::write(file.get(), buffer.data() + done, chunk - done);
                        if (written < 0) {
                            if (errno == EINTR)
                                continue;
                            return Error{systemError("kan " + entry.path + " niet schrijven")};
                        }
                        done += static_cast<size_t>(written);
                    }
                    left -= chunk;
                }
                // `fchmod` sets the exact mode whatever the umask, and `fsync` puts the data on
                // disk before the entry counts as written.
                if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) {
                    return Error{systemError("kan " + entry.path + " niet schrijven")};
                }
                return m_reader.skip(padding);
            }
            case '5': {
                // An existing name is accepted only when it is a real folder;
                // `AT_SYMLINK_NOFOLLOW` makes a link to a folder fail.
                if (::mkdirat(dir, name.c_str(), 0755) != 0) {
                    struct stat status {};
                    if (errno != EEXIST ||
                        ::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !S_ISDIR(status.st_mode)) {
                        return Error{"kan map " + entry.path + " niet maken"};
                    }
                }
                return m_reader.skip(entry.size + padding);
            }
            // The target is checked as text and stored as is; `openParent` will refuse it later if
            // a path runs through it.
            case '2': {
                if (auto checked = checkLinkTarget(components.value(), entry.linkTarget);
                    !checked) {
                    return checked;
                }
                if (::symlinkat(entry.linkTarget.c_str(), dir, name.c_str()) != 0) {
                    if (errno == EEXIST)
                        return Error{"dubbel item in pakket: " + entry.path};
                    return Error{systemError("kan koppeling " + entry.path + " niet maken")};
                }
                return m_reader.skip(entry.size + padding);
            }
            case '1': {
                // A hard link may only point to a regular file already extracted under the root.
                // Its folders are walked without creating them, so a missing path is an error.
                auto targetComponents = safeComponents(entry.linkTarget);
                if (!targetComponents)
                    return targetComponents.error();
                if (targetComponents.value().empty()) {
                    return Error{"ongeldige harde koppeling in pakket: " + entry.path};
                }
                auto targetParent = openParent(m_root, targetComponents.value(), false);
                if (!targetParent)
                    return targetParent.error();
                const std::string& targetName = targetComponents.value().back();
                struct stat status {};
                if (::fstatat(targetParent.value().get(), targetName.c_str(), &status,
                              AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(status.st_mode)) {
                    return Error{"harde koppeling naar onbekend bestand in pakket: " + entry.path};
                }
                if (::linkat(targetParent.value().get(), targetName.c_str(), dir, name.c_str(),
                             0) != 0) {
                    if (errno == EEXIST)
                        return Error{"dubbel item in pakket: " + entry.path};
                    return Error{systemError("kan koppeling " + entry.path + " niet maken")};
                }
                return m_reader.skip(entry.size + padding);
            }
            // All other types, such as devices or FIFOs, are refused rather than skipped.
            default:
                return Error{std::string("niet-ondersteund item in pakket: ") + entry.path +
                             " (type " + entry.type + ")"};
        }
    }

    // Both are borrowed: the reader and the root descriptor must outlive the extraction, as they
    // do inside `extract`.
    ArchiveReader& m_reader;
    int m_root;
};

}  // namespace

Status TarExtractor::extract(const std::filesystem::path& archive,
                             const std::filesystem::path& destination) {
    // The destination must already exist, and `O_NOFOLLOW` refuses a symbolic link as its last
    // component.
    Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return Error{systemError("kan " + destination.string() + " niet openen")};
    Fd input(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.valid())
        return Error{systemError("kan " + archive.string() + " niet openen")};
    // If `gzdopen` fails, `input` still owns the descriptor and closes it on return.
    GzHandle file(gzdopen(input.get(), "rb"));
    if (!file)
        return Error{"kan " + archive.string() + " niet lezen"};
    (void)input.release();  // gzclose closes the descriptor now
    ArchiveReader reader(file.get());
    // `root` keeps its descriptor open until `run` returns; extraction works only through it and
    // the descriptors it opens.
    return Extraction(reader, root.get()).run();
}

}  // namespace kavelo
