/*
 * Parses and prints semantic versions of the form major.minor.patch with an optional "-pre" and
 * "+build" part. SemVer::parse first splits off the build part at the first '+', then the
 * pre-release part at the first '-' of what remains, checks each with valid_identifiers, and reads
 * the three numbers with parse_number. Any fault returns an error text that quotes the whole
 * input. to_string rebuilds the text from the fields.
 */
#include <charconv>

#include "framework/config.hpp"

namespace framework {
namespace {

// Accepts digits only, consumed to the end of the part, with no leading zero except a lone "0",
// and fitting in 64 bits: "0" gives 0, while "", "01", "1x" and "-1" fail.
support::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view text) {
    std::uint64_t value = 0;
    const bool leading_zero = part.size() > 1 && part.front() == '0';
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || leading_zero || ec != std::errc{} || end != part.data() + part.size())
        return support::unexpected(std::string("invalid version number in \"") + std::string(text) + "\"");
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view part) {
    if (part.empty()) return false;
    // True at the start and after each dot, so a leading, doubled or trailing dot fails: ".a",
    // "a..b" and "a." are all refused.
    bool empty_identifier = true;
    for (char c : part) {
        if (c == '.') {
            if (empty_identifier) return false;
            empty_identifier = true;
            continue;
        }
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
        empty_identifier = false;
    }
    return !empty_identifier;
}

}  // namespace

support::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer version;
    std::string_view rest = text;
    // The build part is split off first, so a '-' inside it, as in "1.0.0+x-y", stays in the build
    // and is not taken for a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (!valid_identifiers(version.build))
            return support::unexpected(std::string("invalid build part in \"") + std::string(text) + "\"");
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (!valid_identifiers(version.pre))
            return support::unexpected(std::string("invalid pre-release part in \"") + std::string(text) + "\"");
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return support::unexpected(std::string("expected major.minor.patch in \"") + std::string(text) + "\"");
        auto number = KV_TRY(parse_number(rest.substr(0, dot), text));
        *fields[i] = number;
        // On the last field dot is npos, so substr(0, dot) above has already taken the whole rest.
        rest = last ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

// Empty pre and build parts are left out, so a parsed "1.2.3-rc.1+b5" prints back unchanged.
std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) text += "-" + pre;
    if (!build.empty()) text += "+" + build;
    return text;
}

}  // namespace framework
