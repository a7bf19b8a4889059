#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavelo {

// Another executable name under which a known application runs on some platform.
struct NameAlias {
    std::string_view name;       // normalised name as the platform reports it
    std::string_view canonical;  // the name in the application or browser table
};

// The longest window title the detector looks at, in characters.
inline constexpr std::size_t kMaxTitleCharacters = 511;

// Knows which processes are meeting applications or web browsers and which window titles
// show a meeting service. Immutable after construction; any thread may use it.
class MeetingCatalog {
public:
    explicit MeetingCatalog(std::span<const NameAlias> aliases = {}) : m_aliases(aliases) {}

    // The service of a meeting application, by its normalised process name.
    std::optional<std::string_view> applicationService(std::string_view name) const;
    bool isBrowser(std::string_view name) const;

    // The service a browser window shows, by its lower-cased title; the rules are tried in a
    // fixed order and the first match wins.
    static std::optional<std::string_view> titleService(std::string_view lowercaseTitle);

    // Lower-cased with a final ".exe" removed: the form the tables are written in.
    static std::string normalizeProcessName(std::string_view executableName);
    // Lower-cased and cut to kMaxTitleCharacters.
    static std::string normalizeTitle(std::string_view title);

private:
    std::string_view canonical(std::string_view name) const;

    std::span<const NameAlias> m_aliases;
};

// The executable names of the known applications on Linux that differ from the table.
std::span<const NameAlias> linuxNameAliases();

}  // namespace kavelo
