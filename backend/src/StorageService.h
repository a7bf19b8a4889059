// Object storage for the buckets "recordings" (private: a recording's own chunks) and "logos"
// (public: organisation logos), with uploads through the user's session or a signed upload
// URL, public URLs and signed downloads. Objects are files below <data-dir>/storage; their
// index rows live in the Database, whose lock makes "create unless it exists" atomic.
// Shared by all HTTP workers; holds no mutable state of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Database.h"
#include "HttpReply.h"
#include "JwtSigner.h"

namespace kavelo::backend {

struct StorageUpload {
    std::string bucket;
    std::string path;  // within the bucket, as it came in the URL
    std::string contentType;
    std::string data;
    bool upsert = false;
};

class StorageService {
public:
    StorageService(Database& db, const JwtSigner& jwt, std::filesystem::path root,
                   std::string baseUrl);

    HttpReply upload(const Caller& caller, const StorageUpload& up);
    HttpReply createSignedUploadUrl(const Caller& caller, const std::string& bucket,
                                    const std::string& path, bool upsert);
    HttpReply uploadWithToken(const std::string& token, StorageUpload up);
    HttpReply download(const Caller& caller, const std::string& bucket, const std::string& path);
    HttpReply downloadPublic(const std::string& bucket, const std::string& path);
    HttpReply createSignedUrl(const Caller& caller, const std::string& bucket,
                              const std::string& path, int64_t expiresIn);
    HttpReply downloadSigned(const std::string& token, const std::string& bucket,
                             const std::string& path);

    // Signed upload URL for a recording chunk (used by generate-upload-urls).
    std::string signedChunkUploadUrl(const std::string& recordingId, int sequence, int ttlSeconds);
    std::filesystem::path fileOf(const std::string& bucket, const std::string& path) const;

    static std::string chunkPath(const std::string& recordingId, int sequence);
    static HttpReply error(int status, const std::string& error, const std::string& message);
    // A key made of plain segments: no "." or ".." segment, no empty one, no control characters.
    static bool validKey(const std::string& path);

private:
    std::optional<HttpReply> mayWrite(const Caller& caller, const std::string& bucket,
                                      const std::string& path);
    std::optional<HttpReply> mayRead(const Caller& caller, const std::string& bucket,
                                     const std::string& path);
    std::optional<HttpReply> checkContent(const StorageUpload& up);
    HttpReply store(const StorageUpload& up, const std::string& owner);
    HttpReply serve(const std::string& bucket, const std::string& path);

    Database& db_;
    const JwtSigner& jwt_;
    std::filesystem::path root_;
    std::string baseUrl_;
};

}  // namespace kavelo::backend
