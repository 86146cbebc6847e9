#pragma once
// Texts that pass between us and web services: base addresses, percent-encoded values, and
// service texts with every key taken out. Each client adds its own stricter rules on top (which
// hosts it trusts, which paths it takes); what every client needs is here, once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo {

// A base address "scheme://host[:port][/path]", split into scheme, host, port and path.
struct WebAddress {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // as written; an IPv6 literal keeps its brackets
    std::string port;    // the digits as written, "" when none were
    std::string path;    // "" or "/..." without trailing slashes: what every request path is appended to

    bool secure() const { return scheme == "https"; }
    // The written port, else the scheme's own (443 or 80).
    int port_number() const;
    // "scheme://host[:port]", the port only when one was written.
    std::string origin() const;
};

enum class WebAddressFault {
    form,  // not scheme://host[:port][/path] of http or https
    port,  // the form is right but the port is 0 or above 65535
};

// Splits an http or https address (scheme in any case). Absent, with the reason in `fault`
// when given, for anything that could send a request somewhere other than it seems: a user name,
// a query or fragment, an empty host, a port out of range. The host is anything without white
// space or URL delimiters, or an IPv6 literal in brackets; the path is anything without '?' or
// '#'. Callers that need plain host names or plain paths check is_host_name and is_plain_path.
std::optional<WebAddress> parse_web_address(std::string_view text, WebAddressFault* fault = nullptr);

// Letters, digits, dots and hyphens only (no IPv6 literal).
bool is_host_name(std::string_view host);
// "[...]" holding only hex digits, colons and dots.
bool is_ip6_literal(std::string_view host);
// "localhost" in any case or a loopback address literal (127.0.0.0/8, [::1]). Names that only
// look like one ("127.evil.example") are not: they resolve wherever their owner likes.
bool is_loopback_host(std::string_view host);
// Printable ASCII without space, quotes, angle brackets, backslash, '?' or '#'.
bool is_plain_path(std::string_view path);

// Every byte but ASCII letters, digits and "-_.~" as %XX, for a query or form value.
std::string percent_encode(std::string_view text);

// Whether a key or token can travel in a request as it is: printable ASCII without blanks, as
// every service issues them. A line break in a key would end its header and start another.
bool is_sendable_key(std::string_view key);

// Throws std::invalid_argument when a key that is set is not sendable, with a message naming it:
// "<what> (<setting>) holds ...". `what` starts with a capital ("The AI key").
void check_sendable_key(std::string_view key, const std::string& what, const std::string& setting);

// Shorter values are not taken out as secrets: no real key is that short, and taking out every
// occurrence of a letter or two would garble the text.
inline constexpr size_t kShortestSecret = 4;
inline constexpr std::string_view kRedacted = "[redacted]";

// `text` with every occurrence of `secret` replaced by `mark`, left to right; unchanged when the
// secret is shorter than kShortestSecret.
std::string replace_secret(std::string_view text, std::string_view secret, std::string_view mark = "***");

// Runs of this many characters of a key or more are taken out wherever they stand: a service that
// shows a key's first and last few characters shows fewer than this in a row.
inline constexpr size_t kKeyPieceRun = 8;

// `text` with every occurrence of `key` replaced by `mark` and every other run of kKeyPieceRun or
// more characters that stand in the key (a cut or partly masked key, "5f1c0a9e...") replaced by
// "[redacted]". Unlike redact_key it leaves everything else alone, so it suits texts the user
// keeps, such as an AI reply with "**bold**" words in it.
std::string remove_key(std::string_view text, std::string_view key, std::string_view mark = kRedacted);

// `text` with no piece of `key` left: what remove_key takes out, and every masked
// echo of a key becomes "[redacted]", since its visible ends are pieces of a key too. Masked echoes
// are words around a run of two or more asterisks ("5f1c****7e9f", "sk-abc***7890"; brackets,
// quotes and closing punctuation around them stay) and bare "sk-" key tokens.
std::string redact_key(std::string_view text, std::string_view key, std::string_view mark = "***");

// Whether `text` holds any `run` consecutive characters of `secret` (a key shown in pieces); the
// whole secret when it is shorter than `run`. False for an empty secret.
bool holds_part_of(std::string_view text, std::string_view secret, size_t run = 6);

}  // namespace zuvo
