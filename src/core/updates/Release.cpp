/*
 * Converts a release between its feed JSON form and the struct, and builds the text the release
 * signature covers. fromJson checks fields in a fixed order and stops at the first problem; once
 * the version is known, its messages are prefixed with that version. toJson writes all six fields
 * back, so a parsed release round-trips, except that a null notesMarkdown becomes an empty string.
 */
#include "updates/Release.h"

#include "updates/Version.h"

namespace kavelo {
namespace {

// An empty string passes; the length check of 64 in fromJson is what rules that out. Uppercase hex
// digits are refused.
bool isLowerHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

Result<std::string> stringField(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) {
        return Error{std::string("veld ") + key + " ontbreekt of is geen tekst"};
    }
    return found->get<std::string>();
}

}  // namespace

// The header line and the line order are part of the signed bytes, so changing either breaks every
// existing signature. Because the channel is included, a release signed for one channel fails
// verification in another. Neither notesMarkdown nor url appears in the statement.
std::string Release::signedStatement(std::string_view channel) const {
    std::string statement = "kavelo-release-v1\n";
    statement += "channel: " + std::string(channel) + "\n";
    statement += "version: " + version + "\n";
    statement += "size: " + std::to_string(size) + "\n";
    statement += "sha256: " + sha256 + "\n";
    return statement;
}

Json Release::toJson() const {
    Json entry = Json::object();
    entry["version"] = version;
    entry["notesMarkdown"] = notesMarkdown;
    entry["url"] = url;
    entry["size"] = size;
    entry["sha256"] = sha256;
    entry["signature"] = signature;
    return entry;
}

Result<Release> Release::fromJson(const Json& entry) {
    if (!entry.is_object())
        return Error{"een release is geen JSON-object"};
    Release release;

    auto version = stringField(entry, "version");
    if (!version)
        return version.error();
    if (!isWellFormedVersion(version.value())) {
        return Error{"ongeldige versie \"" + version.value() + "\""};
    }
    release.version = version.value();
    const std::string prefix = "release " + release.version + ": ";

    // A missing or null notesMarkdown leaves the field empty; any other non-string value is an
    // error.
    if (const auto notes = entry.find("notesMarkdown"); notes != entry.end() && !notes->is_null()) {
        if (!notes->is_string())
            return Error{prefix + "notesMarkdown is geen tekst"};
        release.notesMarkdown = notes->get<std::string>();
    }

    auto url = stringField(entry, "url");
    if (!url)
        return Error{prefix + url.error().text};
    if (url.value().empty())
        return Error{prefix + "url is leeg"};
    release.url = url.value();

    const auto size = entry.find("size");
    // Only unsigned JSON integers pass, so a negative number, a fraction or 0 is refused.
    if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
        return Error{prefix + "size moet een positief geheel getal zijn"};
    }
    release.size = size->get<std::uint64_t>();

    auto sha256 = stringField(entry, "sha256");
    if (!sha256)
        return Error{prefix + sha256.error().text};
    // The hash must be exactly 64 lowercase hex digits, matching the form in which the stored
    // SHA-256 is compared in PackageStore.
    if (sha256.value().size() != 64 || !isLowerHex(sha256.value())) {
        return Error{prefix + "sha256 moet 64 kleine hexadecimale tekens zijn"};
    }
    release.sha256 = sha256.value();

    auto signature = stringField(entry, "signature");
    if (!signature)
        return Error{prefix + signature.error().text};
    if (signature.value().empty())
        return Error{prefix + "signature is leeg"};
    release.signature = signature.value();
    return release;
}

}  // namespace kavelo
