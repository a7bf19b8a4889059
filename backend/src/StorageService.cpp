/*
 * Stores and serves files for two buckets on disk under root_, keeping one index row per object in
 * the storage_objects table. Every entry point first runs a check: mayWrite or mayRead for session
 * callers, a verified token whose typ and url claims name the exact object for token callers, or
 * only a bucket and key check for public logo reads. Uploads then pass checkContent and store.
 * store writes a temporary file, then under the database lock renames it into place and inserts or
 * updates the index row. Reads go through serve, which needs both the index row and the file.
 */
#include "StorageService.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "AuthUid.h"
#include "Clock.h"
#include "Crypto.h"

namespace kavelo::backend {

using nlohmann::json;

namespace {
// Upper bound for one recording chunk, 10 MiB; checkContent answers 413 above it.
constexpr size_t kMaxChunkBytes = 10 * 1024 * 1024;
// Upper bound for one logo, 2 MiB.
constexpr size_t kMaxLogoBytes = 2 * 1024 * 1024;

// Group 1 is the recording id, a lower-case hyphenated UUID, and group 2 is the five-digit chunk
// number; for "<id>/chunks/00012.aac" the number parsed later is 12. Upper-case hex, or four or
// six digits, do not match.
const std::regex kChunkKey(
    R"(^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/chunks/([0-9]{5})\.aac$)");
// Group 1 is the organisation id; the file name is 1 to 64 letters, digits, underscores or
// hyphens, and the extension must be lower-case png, jpg or jpeg.
const std::regex kLogoKey(
    R"(^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/[A-Za-z0-9_-]{1,64}\.(png|jpg|jpeg)$)");

// Reduces a Content-Type header to its media type by dropping parameters after ';' and trailing
// spaces, then lowercasing, so "Audio/AAC ; rate=48000" becomes "audio/aac". Leading spaces stay.
// The result is also what store writes to content_type.
std::string baseType(const std::string& ct) {
    std::string s = ct.substr(0, ct.find(';'));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

StorageService::StorageService(Database& db, const JwtSigner& jwt, std::filesystem::path root,
                               std::string baseUrl)
    : db_(db), jwt_(jwt), root_(std::move(root)), baseUrl_(std::move(baseUrl)) {
    // A failure here is ignored; it shows up later as a 500 from store when the file cannot be
    // written.
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
}

// Shape of every error body; statusCode is sent as a string such as "404", while the HTTP status
// is the number.
HttpReply StorageService::error(int status, const std::string& err, const std::string& message) {
    return HttpReply::json(
        status, json{{"statusCode", std::to_string(status)}, {"error", err}, {"message", message}});
}

bool StorageService::validKey(const std::string& path) {
    // Keys longer than 512 bytes or starting with '/' are refused before splitting, so a key
    // joined onto root_ can never become an absolute path.
    if (path.empty() || path.size() > 512 || path.front() == '/')
        return false;
    std::stringstream ss(path);
    std::string seg;
    size_t count = 0;
    // getline yields an empty segment for "a//b", which is refused, but yields none for a trailing
    // slash, which the final check catches. Bytes at or above 0x80 pass, so UTF-8 names are
    // allowed.
    while (std::getline(ss, seg, '/')) {
        ++count;
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        for (unsigned char c : seg) {
            if (c < 0x20 || c == 0x7f || c == '\\')
                return false;
        }
    }
    return count > 0 && path.back() != '/';
}

// Builds the key that kChunkKey parses back: sequence 7 gives "<id>/chunks/00007.aac". Only
// sequences 1 to 99999 give a key that the write checks accept.
std::string StorageService::chunkPath(const std::string& recordingId, int sequence) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05d", sequence);
    return recordingId + "/chunks/" + buf + ".aac";
}

std::filesystem::path StorageService::fileOf(const std::string& bucket,
                                             const std::string& path) const {
    // The key is joined unchanged, so it must already have passed validKey; every caller in this
    // file ensures that, either directly or through mayWrite or mayRead.
    return root_ / bucket / path;
}

// Returns nothing when the caller may write bucket/path, and otherwise the reply to send. Checks
// run from cheapest to the database queries: bucket name, key syntax, key shape, then identity.
// The service role skips only the identity part, so even it cannot write a malformed key.
std::optional<HttpReply> StorageService::mayWrite(const Caller& caller, const std::string& bucket,
                                                  const std::string& path) {
    if (bucket != "recordings" && bucket != "logos")
        return error(404, "Bucket not found", "Bucket not found");
    if (!validKey(path))
        return error(400, "InvalidKey", "Invalid key: " + path);
    std::smatch m;
    if (bucket == "recordings") {
        if (!std::regex_match(path, m, kChunkKey)) {
            return error(400, "InvalidKey",
                         "A recording accepts only <recording id>/chunks/NNNNN.aac");
        }
        // Chunk 00000 matches the pattern but is refused, so numbering starts at 1.
        if (std::stoi(m[2].str()) < 1)
            return error(400, "InvalidKey", "Chunk numbers start at 1");
        if (caller.service())
            return std::nullopt;
        if (!caller.signedIn())
            return error(403, "Unauthorized", "new row violates row-level security policy");
        // Only the recording's owner may add chunks; a missing recording and someone else's
        // recording give the same 403.
        auto rec = db_.queryOne("SELECT user_id FROM recordings WHERE id = ?", {m[1].str()});
        if (!rec || (*rec)["user_id"] != caller.userId) {
            return error(403, "Unauthorized", "new row violates row-level security policy");
        }
        return std::nullopt;
    }
    if (!std::regex_match(path, m, kLogoKey)) {
        return error(400, "InvalidKey", "A logo lives at <organisation id>/<name>.png or .jpg");
    }
    if (caller.service())
        return std::nullopt;
    if (!caller.signedIn())
        return error(403, "Unauthorized", "new row violates row-level security policy");
    // A logo write needs an owner or admin membership in the organisation named by the key's first
    // segment; a plain member gets 403.
    auto admin = db_.queryOne(
        "SELECT 1 AS ok FROM organization_members WHERE organization_id = ? AND user_id = ? "
        "AND role IN ('owner','admin')",
        {m[1].str(), caller.userId});
    if (!admin)
        return error(403, "Unauthorized", "new row violates row-level security policy");
    return std::nullopt;
}

// Unlike mayWrite, denials after the key check are 404, so someone else's chunk looks the same as
// a missing one. Logos are readable by anyone, signed in or not. The service role reads any valid
// key in either bucket without a shape check.
std::optional<HttpReply> StorageService::mayRead(const Caller& caller, const std::string& bucket,
                                                 const std::string& path) {
    if (bucket != "recordings" && bucket != "logos")
        return error(404, "Bucket not found", "Bucket not found");
    if (!validKey(path))
        return error(400, "InvalidKey", "Invalid key: " + path);
    if (bucket == "logos" || caller.service())
        return std::nullopt;
    std::smatch m;
    // A signed-in caller can read only chunk-shaped keys whose recording belongs to them.
    if (!caller.signedIn() || !std::regex_match(path, m, kChunkKey))
        return error(404, "not_found", "Object not found");
    auto rec = db_.queryOne("SELECT user_id FROM recordings WHERE id = ?", {m[1].str()});
    if (!rec || (*rec)["user_id"] != caller.userId)
        return error(404, "not_found", "Object not found");
    return std::nullopt;
}

// Checks the declared type, the size and the first bytes of the body but not the path, so mayWrite
// or the token check must come first.
std::optional<HttpReply> StorageService::checkContent(const StorageUpload& up) {
    std::string type = baseType(up.contentType);
    if (up.bucket == "recordings") {
        // The type is compared after baseType, so "audio/AAC; x=1" passes and "audio/mp4" gets
        // 415.
        if (type != "audio/aac")
            return error(415, "invalid_mime_type", "mime type " + type + " is not supported");
        if (up.data.empty())
            return error(400, "InvalidRequest", "Empty chunk");
        if (up.data.size() > kMaxChunkBytes)
            return error(413, "Payload too large", "The object exceeded the maximum allowed size");
        // Every chunk starts with an ADTS frame header (12-bit sync word).
        auto b0 = static_cast<unsigned char>(up.data[0]);
        // A one-byte body gets 0 here, which fails the check below.
        auto b1 = up.data.size() > 1 ? static_cast<unsigned char>(up.data[1]) : 0;
        // 0xFF followed by a byte whose high four bits are all set forms the sync word, e.g. 0xFF
        // 0xF1.
        if (b0 != 0xFF || (b1 & 0xF0) != 0xF0)
            return error(400, "InvalidRequest", "The chunk is not ADTS audio");
        return std::nullopt;
    }
    // Both jpeg spellings are accepted.
    if (type != "image/png" && type != "image/jpeg" && type != "image/jpg") {
        return error(415, "invalid_mime_type", "mime type " + type + " is not supported");
    }
    if (up.data.size() > kMaxLogoBytes)
        return error(413, "Payload too large", "The object exceeded the maximum allowed size");
    // A PNG body must begin with the eight-byte PNG signature and be longer than it. A JPEG body
    // must begin with the start-of-image marker 0xFF 0xD8 and be at least four bytes. An empty
    // logo fails both tests.
    bool png = up.data.size() > 8 && up.data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    bool jpg = up.data.size() > 3 && static_cast<unsigned char>(up.data[0]) == 0xFF &&
               static_cast<unsigned char>(up.data[1]) == 0xD8;
    if (!png && !jpg)
        return error(400, "InvalidRequest", "The file is not a PNG or JPEG image");
    return std::nullopt;
}

// The body goes beside the target under a hidden, randomly suffixed .part name, so two uploads of
// one key never share a temporary file and the rename stays within one directory. The file is
// written before the database lock is taken, which keeps the lock short. Under the lock, the
// existence check, rename and row write happen together, so two racing uploads without upsert
// cannot both succeed.
HttpReply StorageService::store(const StorageUpload& up, const std::string& owner) {
    std::filesystem::path target = fileOf(up.bucket, up.path);
    std::error_code ec;
    // The error is ignored here; if the directory is missing, the write below fails and answers
    // 500.
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::path tmp = target.parent_path() / ("." + target.filename().string() + "." +
                                                        Crypto::randomHex(4) + ".part");
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(up.data.data(), static_cast<std::streamsize>(up.data.size()));
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return error(500, "internal", "Could not store the object");
        }
    }
    // New id for a new row; on overwrite it is replaced by the existing row's id, so an object
    // keeps its Id across upserts.
    std::string id = Crypto::uuid();
    {
        auto guard = db_.lock();
        auto existing = db_.queryOne("SELECT id FROM storage_objects WHERE bucket = ? AND path = ?",
                                     {up.bucket, up.path});
        // Without upsert an existing key gives 409, the temporary file is removed and the stored
        // object stays as it was.
        if (existing && !up.upsert) {
            std::filesystem::remove(tmp, ec);
            return error(409, "Duplicate", "The resource already exists");
        }
        // rename replaces an existing target, which is how an upsert overwrites the file.
        std::filesystem::rename(tmp, target, ec);
        if (ec) {
            std::filesystem::remove(tmp, ec);
            return error(500, "internal", "Could not store the object");
        }
        if (existing) {
            id = (*existing)["id"];
            // An empty owner, as from a chunk upload URL that carries no owner claim, is stored as
            // NULL.
            db_.execParams(
                "UPDATE storage_objects SET content_type = ?, size = ?, owner = ?, updated_at = ? "
                "WHERE bucket = ? AND path = ?",
                {baseType(up.contentType), static_cast<int64_t>(up.data.size()),
                 owner.empty() ? json(nullptr) : json(owner), Clock::isoNow(), up.bucket, up.path});
        } else {
            db_.execParams(
                "INSERT INTO storage_objects (bucket, path, id, owner, content_type, size) VALUES "
                "(?,?,?,?,?,?)",
                {up.bucket, up.path, id, owner.empty() ? json(nullptr) : json(owner),
                 baseType(up.contentType), static_cast<int64_t>(up.data.size())});
        }
    }
    // Key echoes bucket/path, e.g. "logos/<org id>/logo.png".
    return HttpReply::json(200, json{{"Key", up.bucket + "/" + up.path}, {"Id", id}});
}

// Permission is checked before content, so a refused caller gets a 403 or key error rather than
// 415 or 413; the caller's user id becomes the owner.
HttpReply StorageService::upload(const Caller& caller, const StorageUpload& up) {
    if (auto e = mayWrite(caller, up.bucket, up.path))
        return *e;
    if (auto e = checkContent(up))
        return *e;
    return store(up, caller.userId);
}

// Issues a token that lets its holder upload this one key for two hours without a session. The
// token carries the caller's upsert choice and user id, which uploadWithToken later applies. The
// returned url is relative to the storage API.
HttpReply StorageService::createSignedUploadUrl(const Caller& caller, const std::string& bucket,
                                                const std::string& path, bool upsert) {
    if (auto e = mayWrite(caller, bucket, path))
        return *e;
    json claims = {{"typ", "storage_upload"},
                   {"url", bucket + "/" + path},
                   {"upsert", upsert},
                   {"owner", caller.userId},
                   {"exp", Clock::nowSeconds() + 7200}};
    std::string token = jwt_.sign(claims);
    return HttpReply::json(
        200, json{{"url", "/object/upload/sign/" + bucket + "/" + path + "?token=" + token},
                  {"token", token}});
}

// Signs a chunk URL without checking any caller: the token names exactly one chunk, forbids
// overwriting, carries no owner and lasts ttlSeconds. Unlike createSignedUploadUrl it returns an
// absolute URL built on baseUrl_.
std::string StorageService::signedChunkUploadUrl(const std::string& recordingId, int sequence,
                                                 int ttlSeconds) {
    std::string path = chunkPath(recordingId, sequence);
    json claims = {{"typ", "storage_upload"},
                   {"url", "recordings/" + path},
                   {"upsert", false},
                   {"exp", Clock::nowSeconds() + ttlSeconds}};
    return baseUrl_ + "/storage/v1/object/upload/sign/recordings/" + path +
           "?token=" + jwt_.sign(claims);
}

HttpReply StorageService::uploadWithToken(const std::string& token, StorageUpload up) {
    // Key syntax is checked before the token, so an unsafe key never reaches fileOf even when the
    // signature is valid.
    if (!validKey(up.path))
        return error(400, "InvalidKey", "Invalid key: " + up.path);
    auto v = jwt_.verify(token, Clock::nowSeconds());
    if (!v.claims) {
        // An expired token and any other verification failure give different messages but the same
        // 400.
        return error(400, "InvalidJWT",
                     v.failure == JwtSigner::Failure::Expired
                         ? "\"exp\" claim timestamp check failed"
                         : "invalid signature");
    }
    const json& c = *v.claims;
    // The url claim must equal bucket/path exactly, so a token for chunk 00001 cannot upload
    // 00002, and a download token, whose typ is storage_download, cannot upload at all.
    if (c.value("typ", "") != "storage_upload" || c.value("url", "") != up.bucket + "/" + up.path) {
        return error(400, "InvalidSignature", "The url do not match the signature");
    }
    if (up.bucket != "recordings" && up.bucket != "logos")
        return error(404, "Bucket not found", "Bucket not found");
    // The signature decides whether overwriting is allowed, whatever the request asks.
    up.upsert = c.value("upsert", false) && up.upsert;
    if (up.bucket == "recordings") {
        std::smatch m;
        if (!std::regex_match(up.path, m, kChunkKey) || std::stoi(m[2].str()) < 1) {
            return error(400, "InvalidKey",
                         "A recording accepts only <recording id>/chunks/NNNNN.aac");
        }
        // The token stands for permission, so only the recording's existence is checked, not its
        // owner.
        auto rec = db_.queryOne("SELECT user_id FROM recordings WHERE id = ?", {m[1].str()});
        if (!rec)
            return error(404, "not_found", "Recording not found");
    }
    if (auto e = checkContent(up))
        return *e;
    // Chunk URLs carry no owner claim, which gives an empty owner and so a NULL owner column.
    std::string owner = c.value("owner", "");
    return store(up, owner);
}

// Shared by all three read paths, each of which runs its own checks first. An object needs both
// its index row and its file, and either one missing reads as 404. The whole file is read into
// memory.
HttpReply StorageService::serve(const std::string& bucket, const std::string& path) {
    auto row = db_.queryOne(
        "SELECT content_type FROM storage_objects WHERE bucket = ? AND path = ?", {bucket, path});
    if (!row)
        return error(404, "not_found", "Object not found");
    std::ifstream in(fileOf(bucket, path), std::ios::binary);
    if (!in)
        return error(404, "not_found", "Object not found");
    std::ostringstream ss;
    ss << in.rdbuf();
    HttpReply r;
    r.status = 200;
    r.body = ss.str();
    // A NULL content_type falls back to application/octet-stream.
    r.contentType = (*row)["content_type"].is_string() ? (*row)["content_type"].get<std::string>()
                                                       : "application/octet-stream";
    // Lets clients and caches keep a copy for an hour.
    r.header("Cache-Control", "max-age=3600");
    return r;
}

HttpReply StorageService::download(const Caller& caller, const std::string& bucket,
                                   const std::string& path) {
    if (auto e = mayRead(caller, bucket, path))
        return *e;
    return serve(bucket, path);
}

// Public path with no caller at all: only logos are served, matching mayRead's rule that anyone
// may read logos.
HttpReply StorageService::downloadPublic(const std::string& bucket, const std::string& path) {
    if (bucket != "logos")
        return error(400, "InvalidRequest", "The bucket is not public");
    if (!validKey(path))
        return error(400, "InvalidKey", "Invalid key: " + path);
    return serve(bucket, path);
}

HttpReply StorageService::createSignedUrl(const Caller& caller, const std::string& bucket,
                                          const std::string& path, int64_t expiresIn) {
    if (auto e = mayRead(caller, bucket, path))
        return *e;
    // expiresIn runs from 1 second to 7 days (604800); for example, 3600 gives exp = now + 3600.
    if (expiresIn < 1 || expiresIn > 7 * 24 * 3600)
        return error(400, "InvalidRequest", "expiresIn out of range");
    // Unlike a direct download, a signed URL is issued only for an object that has an index row.
    auto row = db_.queryOne("SELECT 1 AS ok FROM storage_objects WHERE bucket = ? AND path = ?",
                            {bucket, path});
    if (!row)
        return error(404, "not_found", "Object not found");
    json claims = {{"typ", "storage_download"},
                   {"url", bucket + "/" + path},
                   {"exp", Clock::nowSeconds() + expiresIn}};
    std::string url = "/object/sign/" + bucket + "/" + path + "?token=" + jwt_.sign(claims);
    return HttpReply::json(200, json{{"signedURL", url}});
}

// No caller is checked here. The token, issued after mayRead in createSignedUrl, stands for that
// permission, but only for the exact bucket/path it names and only with typ storage_download, so
// upload tokens are refused.
HttpReply StorageService::downloadSigned(const std::string& token, const std::string& bucket,
                                         const std::string& path) {
    if (!validKey(path))
        return error(400, "InvalidKey", "Invalid key: " + path);
    auto v = jwt_.verify(token, Clock::nowSeconds());
    if (!v.claims || v.claims->value("typ", "") != "storage_download" ||
        v.claims->value("url", "") != bucket + "/" + path) {
        return error(400, "InvalidSignature", "The url do not match the signature");
    }
    return serve(bucket, path);
}

}  // namespace kavelo::backend
