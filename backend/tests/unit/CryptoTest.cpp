/*
 * Unit tests for Crypto, JwtSigner and Clock. They cover salted Argon2id password hashing and JWT
 * signing with its rejection cases: expiry, a foreign key, a tampered payload, the "none"
 * algorithm and malformed tokens. They also cover the PKCE S256 challenge and ISO-8601 parsing and
 * formatting.
 */
#include <gtest/gtest.h>

#include "Clock.h"
#include "Crypto.h"
#include "JwtSigner.h"

using namespace kavelo::backend;

class CryptoTest : public ::testing::Test {
protected:
    // Crypto::init runs once for the whole suite; every test below depends on it.
    static void SetUpTestSuite() { ASSERT_TRUE(Crypto::init()); }
};

TEST_F(CryptoTest, PasswordsAreArgon2idAndVerify) {
    auto hash = Crypto::hashPassword("correct horse");
    ASSERT_TRUE(hash);
    // rfind at position 0 acts as a starts-with check on the encoded hash.
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(Crypto::verifyPassword(*hash, "correct horse"));
    // A trailing space makes it a different password.
    EXPECT_FALSE(Crypto::verifyPassword(*hash, "correct horse "));
    EXPECT_FALSE(Crypto::verifyPassword("plain text", "plain text"));
    EXPECT_NE(*hash, *Crypto::hashPassword("correct horse"));  // salted
}

TEST_F(CryptoTest, JwtRoundTripAndRejections) {
    JwtSigner signer(std::string(64, 'k'));
    int64_t now = Clock::nowSeconds();
    std::string token = signer.sign({{"sub", "u1"}, {"exp", now + 60}});
    auto ok = signer.verify(token, now);
    ASSERT_TRUE(ok.claims);
    EXPECT_EQ((*ok.claims)["sub"], "u1");

    // exp is now + 60, so verifying at now + 61 is past it and must report Expired rather than a
    // bad signature.
    auto expired = signer.verify(token, now + 61);
    EXPECT_FALSE(expired.claims);
    EXPECT_EQ(expired.failure, JwtSigner::Failure::Expired);

    JwtSigner other(std::string(64, 'x'));
    auto forged = signer.verify(other.sign({{"sub", "u1"}, {"exp", now + 60}}), now);
    EXPECT_FALSE(forged.claims);
    EXPECT_EQ(forged.failure, JwtSigner::Failure::BadSignature);

    // Changing the payload breaks the signature; "none" algorithms are refused.
    std::string body = Crypto::base64Url(R"({"sub":"admin","exp":9999999999})");
    // Keeps the original header and signature but swaps in another payload, so the signature no
    // longer matches.
    std::string tampered =
        token.substr(0, token.find('.') + 1) + body + token.substr(token.rfind('.'));
    EXPECT_FALSE(signer.verify(tampered, now).claims);
    std::string none = Crypto::base64Url(R"({"alg":"none"})") + "." + body + ".";
    EXPECT_FALSE(signer.verify(none, now).claims);
    // Wrong part counts, empty parts and parts that are not base64url must all fail.
    for (const char* junk : {"", "a.b", "a.b.c.d", "...", "x.y.z"})
        EXPECT_FALSE(signer.verify(junk, now).claims) << junk;
}

TEST_F(CryptoTest, PkceChallengeMatchesRfc7636Example) {
    // Appendix B of RFC 7636.
    std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // The S256 challenge is the unpadded base64url of the SHA-256 of the verifier.
    EXPECT_EQ(Crypto::base64Url(Crypto::sha256(verifier)),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ClockTest, ParsesAndFormatsIso) {
    // Each input is parsed to milliseconds and formatted back in UTC with three fraction digits
    // and +00:00. Offsets are applied, so 11:30+02:00 becomes 09:30, and a bare date means
    // midnight.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-05-01T09:30:00Z", "2024-05-01T09:30:00.000+00:00"},
        {"2024-05-01T11:30:00.250+02:00", "2024-05-01T09:30:00.250+00:00"},
        {"2024-05-01 09:30:00.123456+00", "2024-05-01T09:30:00.123+00:00"},
        {"2024-05-01", "2024-05-01T00:00:00.000+00:00"},
    };
    for (const auto& c : cases) {
        auto ms = Clock::parseIso(c.in);
        ASSERT_TRUE(ms) << c.in;
        EXPECT_EQ(Clock::iso(*ms), c.out) << c.in;
    }
    for (const char* bad :
         {"", "yesterday", "2024-13-01", "2024-05-01T25:00", "2024-05-01T09:30:00Zjunk"}) {
        EXPECT_FALSE(Clock::parseIso(bad)) << bad;
    }
}
