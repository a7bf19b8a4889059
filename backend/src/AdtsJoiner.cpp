/*
 * Validates buffers as back-to-back ADTS (AAC) frames and concatenates checked files into one
 * output. scan walks one buffer by jumping each header's frame length, counting raw data blocks
 * and noting the first sample rate. join reads each input whole, scans it, and appends its bytes
 * to a ".part" file. It renames that file over the target only after every input passed, so a bad
 * input or failed write leaves the target untouched.
 */
#include "AdtsJoiner.h"

#include <fstream>
#include <sstream>

namespace kavelo::backend {

namespace {
// Indexed by the header's 4-bit sampling-frequency index; indices 13 to 15 give 0, which scan
// rejects as a bad frame.
const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                        16000, 12000, 11025, 8000,  7350,  0,     0,     0};
}

AdtsJoiner::Scan AdtsJoiner::scan(const std::string& d) {
    Scan s;
    size_t pos = 0;
    while (pos < d.size()) {
        if (d.size() - pos < 7) {
            s.problem = "truncated frame header at byte " + std::to_string(pos);
            return s;
        }
        auto b = reinterpret_cast<const unsigned char*>(d.data() + pos);
        // The mask keeps the 12 sync bits and the two layer bits, which must be zero. It drops the
        // MPEG version bit and the protection bit, so frames with or without CRC both pass.
        if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) {
            s.problem = "no ADTS sync word at byte " + std::to_string(pos);
            return s;
        }
        int rate = kRates[(b[2] >> 2) & 0x0F];
        // 13-bit length, header included: for example, b[3]&3 = 0, b[4] = 0x2E and b[5] = 0x00
        // give 0x2E << 3 = 368 bytes.
        size_t len = (static_cast<size_t>(b[3] & 0x03) << 11) | (static_cast<size_t>(b[4]) << 3) |
                     (b[5] >> 5);
        // With the protection-absent bit set there is no CRC and the header is 7 bytes; otherwise
        // it is 9. Requiring len >= header also keeps a zero length from looping forever.
        size_t header = (b[1] & 0x01) ? 7 : 9;
        if (rate == 0 || len < header || pos + len > d.size()) {
            s.problem = "bad frame at byte " + std::to_string(pos);
            return s;
        }
        if (s.sampleRate == 0)
            s.sampleRate = rate;
        // A frame carries 1 to 4 raw data blocks, and frames counts blocks, which is what join's
        // duration needs.
        size_t blocks = (b[6] & 0x03) + 1;
        s.frames += blocks;
        pos += len;
    }
    s.ok = s.frames > 0;
    if (!s.ok)
        s.problem = "no frames";
    return s;
}

AdtsJoiner::Joined AdtsJoiner::join(const std::vector<std::filesystem::path>& inputs,
                                    const std::filesystem::path& target) {
    Joined j;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::path tmp = target;
    tmp += ".part";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
        j.problem = "cannot write " + target.string();
        return j;
    }
    int rate = 0;
    for (const auto& in : inputs) {
        std::ifstream f(in, std::ios::binary);
        std::ostringstream ss;
        // An input that cannot be opened yields empty data, so it fails with scan's "no frames"
        // message.
        ss << f.rdbuf();
        std::string data = ss.str();
        Scan s = scan(data);
        if (!f || !s.ok) {
            j.problem =
                in.filename().string() + ": " + (s.problem.empty() ? "unreadable" : s.problem);
            out.close();
            std::filesystem::remove(tmp, ec);
            return j;
        }
        rate = rate ? rate : s.sampleRate;
        j.frames += s.frames;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    out.close();
    if (!out) {
        j.problem = "cannot write " + target.string();
        std::filesystem::remove(tmp, ec);
        return j;
    }
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        j.problem = "cannot write " + target.string();
        return j;
    }
    j.ok = true;
    // Each block is 1024 samples: 430 blocks at 44100 Hz give about 9.98 s. An empty input list
    // succeeds with an empty file and 0 seconds.
    j.seconds = rate ? static_cast<double>(j.frames) * 1024.0 / rate : 0;
    return j;
}

}  // namespace kavelo::backend
