#include <gtest/gtest.h>

#include "core/web_text.h"

namespace zuvo {
namespace {

TEST(WebAddress, AcceptedFormsSplitIntoTheirParts) {
    struct Case {
        std::string text, scheme, host, port, path, origin;
        int port_number;
    };
    const std::vector<Case> cases = {
        {"https://api.example.com", "https", "api.example.com", "", "", "https://api.example.com", 443},
        {"http://127.0.0.1:8080", "http", "127.0.0.1", "8080", "", "http://127.0.0.1:8080", 8080},
        {"HTTPS://Api.Example.com/v1/", "https", "Api.Example.com", "", "/v1", "https://Api.Example.com", 443},
        {"http://[::1]:8000/openai/v1", "http", "[::1]", "8000", "/openai/v1", "http://[::1]:8000", 8000},
        {"http://[0:0:0:0:0:0:0:1]", "http", "[0:0:0:0:0:0:0:1]", "", "", "http://[0:0:0:0:0:0:0:1]", 80},
        {"https://h//", "https", "h", "", "", "https://h", 443},
        {"https://h:00443/p", "https", "h", "00443", "/p", "https://h:00443", 443},
        {"https://h:65535", "https", "h", "65535", "", "https://h:65535", 65535},
        // Host and path characters beyond the plain ones are left to the caller's rules.
        {"https://my_proxy.internal/a b/x@y", "https", "my_proxy.internal", "", "/a b/x@y", "https://my_proxy.internal",
         443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = parse_web_address(c.text);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->scheme, c.scheme);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->path, c.path);
        EXPECT_EQ(a->origin(), c.origin);
        EXPECT_EQ(a->port_number(), c.port_number);
        EXPECT_EQ(a->secure(), c.scheme == "https");
    }
}

TEST(WebAddress, RefusedFormsSayWhy) {
    struct Case {
        std::string text;
        WebAddressFault fault;
    };
    const std::vector<Case> cases = {
        {"", WebAddressFault::form},
        {"ftp://host", WebAddressFault::form},
        {"127.0.0.1:80", WebAddressFault::form},
        {"api.example.com/v1", WebAddressFault::form},
        {"http:/host", WebAddressFault::form},
        {"https://", WebAddressFault::form},
        {"https:///v1", WebAddressFault::form},
        {"https://:443", WebAddressFault::form},
        // A user name moves the real host behind the '@'.
        {"https://user@host", WebAddressFault::form},
        {"https://user:pw@host/v1", WebAddressFault::form},
        {"https://trusted.example@evil.example", WebAddressFault::form},
        {"https://host/x?key=1", WebAddressFault::form},
        {"https://host?key=1", WebAddressFault::form},
        {"https://host#frag", WebAddressFault::form},
        {"https://ho st", WebAddressFault::form},
        {"https://host\n", WebAddressFault::form},
        {"https://host:", WebAddressFault::form},
        {"https://host:8o", WebAddressFault::form},
        {"https://host:80:90", WebAddressFault::form},
        {"https://host:123456", WebAddressFault::form},
        {"https://[::1", WebAddressFault::form},
        {"https://[zz::1]", WebAddressFault::form},
        {"https://[]", WebAddressFault::form},
        {"https://[::1]x", WebAddressFault::form},
        {"https://host:0", WebAddressFault::port},
        {"https://host:65536/v1", WebAddressFault::port},
        {"http://[::1]:99999", WebAddressFault::port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WebAddressFault fault{};
        EXPECT_FALSE(parse_web_address(c.text, &fault));
        EXPECT_EQ(fault, c.fault);
    }
}

TEST(WebAddress, HostAndPathRules) {
    struct Case {
        std::string text;
        bool host_name, ip6, loopback;
    };
    const std::vector<Case> hosts = {
        {"api.example.com", true, false, false},
        {"localhost", true, false, true},
        {"LocalHost", true, false, true},
        {"127.0.0.1", true, false, true},
        {"127.255.0.9", true, false, true},
        {"[::1]", false, true, true},
        {"[0:0:0:0:0:0:0:1]", false, true, true},
        {"10.0.0.5", true, false, false},
        // Names that merely start like a loopback address resolve wherever their owner likes.
        {"127.evil.example", true, false, false},
        {"127.0.0.1.nip.io", true, false, false},
        {"localhost.evil.example", true, false, false},
        {"127.1", true, false, false},
        {"[::ffff:8.8.8.8]", false, true, false},
        {"[::ffff:127.0.0.1]", false, true, false},
        {"my_proxy", false, false, false},
        {"", false, false, false},
        {"[]", false, false, false},
    };
    for (const auto& c : hosts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_host_name(c.text), c.host_name);
        EXPECT_EQ(is_ip6_literal(c.text), c.ip6);
        EXPECT_EQ(is_loopback_host(c.text), c.loopback);
    }
    for (const std::string plain : {"", "/v1", "/a/b-c_d.e~f/%20/x@y:z"}) EXPECT_TRUE(is_plain_path(plain)) << plain;
    for (const std::string odd : {"/a b", "/a\tb", "/a\"b", "/<b>", "/a\\b", "/a?b", "/a#b", "/\xc3\xa9", "/a\x7f"})
        EXPECT_FALSE(is_plain_path(odd)) << odd;
}

TEST(WebText, PercentEncodingKeepsOnlyUnreservedCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"en-US", "en-US"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"en US&format=detailed", "en%20US%26format%3Ddetailed"},
        {"/?#[]@!$'()*+,;", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B"},
        {"\xc3\xa9", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"\r\n", "%0D%0A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(WebText, RedactionLeavesNoPartOfAKey) {
    const std::string key = "5f1c0a9e7b3d4c2a8e6f0b1d3c5a7e9f";
    const std::string ai_key = "sk-abcdef1234567890";
    struct Case {
        const char* name;
        std::string key, mark, in, out;
    };
    const std::vector<Case> cases = {
        {"key in prose", key, "***", "key " + key + " refused", "key *** refused"},
        {"key repeated back to back", "abc123", "***", "key abc123 and abc123abc123", "key *** and ******"},
        {"key in a query string", key, "***", "GET /mp/collect?measurement_id=G-1&api_secret=" + key + "&x=1",
         "GET /mp/collect?measurement_id=G-1&api_secret=***&x=1"},
        {"key in a header", key, "***", "Ocp-Apim-Subscription-Key: " + key + "\r\nHost: h",
         "Ocp-Apim-Subscription-Key: ***\r\nHost: h"},
        {"bearer header", ai_key, "[redacted]", "Authorization: Bearer " + ai_key, "Authorization: Bearer [redacted]"},
        {"key in URL user info", key, "***", "https://user:" + key + "@host/v1", "https://user:***@host/v1"},
        {"key in a JSON body", key, "***", R"({"error":{"message":"key )" + key + R"( is invalid"}})",
         R"({"error":{"message":"key *** is invalid"}})"},
        {"masked echo in a JSON body", key, "***",
         R"({"error":{"message":"Incorrect API key provided: sk-abc*********7890."}})",
         R"({"error":{"message":"Incorrect API key provided: [redacted]."}})"},
        {"masked echo in prose", key, "***", "Key 5f1c***********7a9f was refused.", "Key [redacted] was refused."},
        {"masked echoes keep brackets and quotes", key, "***", "(5f1c**7a9f) and 'ab****yz' [a**b]; \"c**d\"",
         "([redacted]) and '[redacted]' [[redacted]]; \"[redacted]\""},
        {"key and its masked echo together", key, "***", "HTTP 401: key " + key + " refused (5f1c****7e9f).",
         "HTTP 401: key *** refused ([redacted])."},
        {"masked echo with only one end shown", key, "***", "key ****7e9f and 5f1c**** end",
         "key [redacted] and [redacted] end"},
        {"two masked runs in one word", key, "***", "a.b**c.d**e.f", "[redacted].f"},
        {"single asterisk is no mask", key, "***", "a*b 2 * 3", "a*b 2 * 3"},
        {"sk token", ai_key, "[redacted]", "key 'sk-other_Key-1' here", "key '[redacted]' here"},
        {"sk token at the start", "", "***", "sk-live-1 leaked", "[redacted] leaked"},
        {"sk inside a word is no token", ai_key, "[redacted]", "ask-me task-sk", "ask-me task-sk"},
        {"sk with nothing after", ai_key, "[redacted]", "the sk- prefix", "the sk- prefix"},
        {"key overlapping an sk token", "sk-abc.def", "***", "echo sk-abc.def end", "echo [redacted] end"},
        {"AI key itself", ai_key, "[redacted]", "echo " + ai_key + " end", "echo [redacted] end"},
        // A key that reads like the mark must not make the replacement chase its own output.
        {"key inside the mark", "redacted", "[redacted]", "key redacted refused; redacted", "key [redacted] refused; [redacted]"},
        {"key of asterisks", "****", "***", "a **** b", "a [redacted] b"},
        {"short key is no secret", "abc", "***", "abc abc", "abc abc"},
        {"empty key still hides masks", "", "***", "nothing (ab**cd)", "nothing ([redacted])"},
        {"empty text", key, "***", "", ""},
        {"nothing secret", key, "***", "nothing secret", "nothing secret"},
        {"non-ASCII around a mask", key, "***", "(cl\xc3\xa9:\xc3\xa9**9f), ok", "([redacted]), ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = redact_key(c.in, c.key, c.mark);
        EXPECT_EQ(out, c.out);
        if (c.key.size() >= kShortestSecret && !holds_part_of(c.mark + std::string(kRedacted), c.key, 6)) {
            EXPECT_FALSE(holds_part_of(out, c.key, 6));
        }
    }
}

// A key cut short, or masked in the middle with its ends showing, still shows most of it: every
// run of 8 or more of its characters goes, whatever stands around it.
TEST(WebText, RunsOfAKeyGoWhateverSurroundsThem) {
    const std::string key = "5f1c0a9e7b3d4c2a8e6f0b1d3c5a7e9f";
    const std::string cut = key.substr(0, 31);
    struct Case {
        const char* name;
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"key cut at its end", "key=" + cut, "key=[redacted]"},
        {"key glued to other text", "xx" + key.substr(5, 10) + "yy", "xx[redacted]yy"},
        {"dots between long ends", key.substr(0, 9) + "..." + key.substr(20), "[redacted]...[redacted]"},
        {"x mask", key.substr(0, 8) + "xxxxxxxxxxxxxxxx" + key.substr(24), "[redacted]xxxxxxxxxxxxxxxx[redacted]"},
        {"bullet mask", key.substr(0, 10) + "\xe2\x80\xa2\xe2\x80\xa2" + key.substr(28),
         "[redacted]\xe2\x80\xa2\xe2\x80\xa2" + key.substr(28)},
        {"two pieces spliced", key.substr(0, 8) + key.substr(16, 8), "[redacted]"},
        {"whole key keeps its mark", "a " + key + " b", "a *** b"},
        {"seven in a row is too few to matter", key.substr(3, 7) + " " + key.substr(12, 7),
         key.substr(3, 7) + " " + key.substr(12, 7)},
        {"ends of four stay", "5f1c...7e9f", "5f1c...7e9f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remove_key(c.in, key, "***"), c.out);
        EXPECT_FALSE(holds_part_of(redact_key(c.in, key), key, kKeyPieceRun));
    }
    // remove_key leaves what only looks like a mask: a reply's **bold** words are the user's.
    EXPECT_EQ(remove_key("**Budget** for sk-other", key), "**Budget** for sk-other");
    EXPECT_EQ(remove_key("key " + key, ""), "key " + key);
}

TEST(WebText, RedactionOfALongTextWithoutSpacesFinishes) {
    // Service bodies have no length bound of their own; a backtracking pattern would exhaust the
    // stack on one long word.
    std::string body(2'000'000, 'x');
    body.replace(1'000'000, 4, "****");
    EXPECT_EQ(redact_key(body, "secret-key"), "[redacted]");
    EXPECT_EQ(redact_key(std::string(1'000'000, '*'), ""), "[redacted]");
}

TEST(WebText, ReplaceSecretTakesOutOnlyWholeValues) {
    EXPECT_EQ(replace_secret("token abcd1234 or abcd1234abcd1234", "abcd1234", "***"), "token *** or ******");
    EXPECT_EQ(replace_secret("url https://api.example.com/x", "https://api.example.com", "***"), "url ***/x");
    EXPECT_EQ(replace_secret("masked ab**cd stays", "abcd1234", "***"), "masked ab**cd stays");
    EXPECT_EQ(replace_secret("abc", "abc", "***"), "abc");
    EXPECT_EQ(replace_secret("", "abcd", "***"), "");
    EXPECT_EQ(replace_secret("aaaa", "aaaa", "aa"), "aa");
}

TEST(WebText, PartsOfASecret) {
    const std::string key = "5f1c0a9e7b3d4c2a";
    struct Case {
        std::string text, secret;
        size_t run;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"key ends in ...0a9e7b3d", key, 6, true},
        {"5f1c0a", key, 6, true},
        {"4c2a", key, 4, true},
        {"Access denied: invalid subscription key 5f1c0.", key, 6, false},
        {"0a9e7b3", key, 8, false},
        {"0a9e7b3d", key, 8, true},
        // A secret shorter than the run counts whole.
        {"the key abc was wrong", "abc", 6, true},
        {"the key ab was wrong", "abc", 6, false},
        {"anything", "", 6, false},
        {"", key, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.secret);
        EXPECT_EQ(holds_part_of(c.text, c.secret, c.run), c.holds);
    }
}

}  // namespace
}  // namespace zuvo
