/*
 * Builds ustar archives byte by byte in memory. Each entry appends a 512-byte header with octal
 * fields and a checksum, then its content, then zero padding up to the next 512-byte boundary. The
 * type flags are '0' for a file, '5' for a directory, '2' for a symlink, '1' for a hard link and
 * 'x' for a pax header. Calls chain by returning `*this`, and their order is the order of entries
 * in the archive. `tar` appends the end-of-archive blocks, and `gzip` compresses that result.
 */
#pragma once

// Builds small tar archives in memory for tests, including the malformed and hostile ones
// that a real tar tool refuses to write.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kavelo::test {

class TarBuilder {
public:
    TarBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644) {
        return entry(name, '0', content, "", mode);
    }
    TarBuilder& directory(const std::string& name) { return entry(name, '5', "", "", 0755); }
    TarBuilder& symlink(const std::string& name, const std::string& target) {
        return entry(name, '2', "", target, 0777);
    }
    TarBuilder& hardlink(const std::string& name, const std::string& target) {
        return entry(name, '1', "", target, 0644);
    }
    // A pax extended header whose records apply to the next entry.
    TarBuilder& pax(const std::string& key, const std::string& value) {
        // A record is "<length> key=value\n", where the length counts its own digits. For key
        // "path" and value "a" the record part is 8 bytes, the loop stops at 9, and the record is
        // "9 path=a\n".
        std::string record = " " + key + "=" + value + "\n";
        size_t length = record.size() + 1;
        // Grows the length until its digit count plus the record equals it, which also covers a
        // count that gains a digit, such as 99 becoming 100.
        while (std::to_string(length).size() + record.size() != length)
            ++length;
        return entry("PaxHeader", 'x', std::to_string(length) + record, "", 0644);
    }
    TarBuilder& entry(const std::string& name, char type, const std::string& content,
                      const std::string& link, unsigned mode) {
        // Field offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime 136, checksum 148,
        // type 156, link name 157, magic 257, version 263. `snprintf` keeps at most 99 characters
        // of a name and ends it with NUL.
        char header[512] = {};
        std::snprintf(header, 100, "%s", name.c_str());
        std::snprintf(header + 100, 8, "%07o", mode);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        std::snprintf(header + 124, 12, "%011lo", static_cast<unsigned long>(content.size()));
        std::snprintf(header + 136, 12, "%011o", 0);
        header[156] = type;
        std::snprintf(header + 157, 100, "%s", link.c_str());
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        // The checksum is summed with its own field set to spaces. It is then written as six octal
        // digits and a NUL, which leaves the last checksum byte a space.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        m_bytes.append(header, 512);
        m_bytes += content;
        // Pads to a block boundary: 700 bytes of content get 324 zero bytes, and empty content
        // gets none, because (512-0)%512 is 0.
        m_bytes.append((512 - content.size() % 512) % 512, '\0');
        return *this;
    }

    // Two 512-byte zero blocks end the archive. The builder itself is not changed, so this can be
    // called repeatedly.
    std::string tar() const { return m_bytes + std::string(1024, '\0'); }

    std::string gzip() const {
        const std::string plain = tar();
        z_stream stream{};
        // In zlib, window bits 31 (15 plus 16) select the gzip wrapper. The output is sized to
        // `deflateBound` plus slack, so a single `Z_FINISH` call writes the whole stream, which is
        // then trimmed to `total_out`.
        deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&stream, plain.size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        stream.avail_in = static_cast<uInt>(plain.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    }

private:
    std::string m_bytes;
};

}  // namespace kavelo::test
