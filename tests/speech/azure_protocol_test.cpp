/*
 * Checks the helpers that turn settings, audio and text into requests and turn replies back into
 * values, all without a server. Bad settings, such as an address or a region, must throw
 * SpeechError, while unreadable data from outside, such as a WAV or a JSON reply, must come back
 * as an empty optional. Three small builders assemble WAV files byte by byte, so the decoder also
 * meets files that the encoder would not write. The last tests cover text that leaves the program:
 * SSML has to stay well formed, and error messages must not show the key.
 */
#include <gtest/gtest.h>

#include "core/web_text.h"
#include "speech/azure_protocol.h"
#include "speech/engine.h"

namespace zuvo::azure {
namespace {

// The origin keeps scheme, host and port, and the prefix loses its trailing slash, so "/speech/"
// becomes "/speech" and a lone "/" becomes empty. A request path that starts with a slash can then
// be appended directly.
TEST(AzureProtocol, BaseAddressesSplitIntoOriginAndPathPrefix) {
    struct Case {
        std::string url, origin, prefix;
        bool secure;
    };
    const std::vector<Case> good = {
        {"https://eastus.stt.speech.microsoft.com", "https://eastus.stt.speech.microsoft.com", "", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "", false},
        {"http://127.1.2.3:80", "http://127.1.2.3:80", "", false},
        {"http://localhost:5000/stt", "http://localhost:5000", "/stt", false},
        {"https://proxy.example.org/speech/", "https://proxy.example.org", "/speech", true},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.url);
        const auto a = parse_base_address(c.url);
        EXPECT_EQ(a.origin, c.origin);
        EXPECT_EQ(a.path_prefix, c.prefix);
        EXPECT_EQ(a.secure, c.secure);
    }
    // A query or fragment is refused because the request path is appended to the address and would
    // end up inside it. Several http hosts merely begin with "127." or "localhost": they are
    // ordinary DNS names, so comparing prefixes is not enough to recognise loopback.
    for (const std::string bad : {"", "ftp://host", "127.0.0.1:80", "https://", "https://user@host",
                                  "https://host:99999", "https://host:", "https://ho st", "http://host/a b",
                                  "https://host/x?key=1", "https://host#frag",
                                  // plain http would carry the key in the clear to these hosts
                                  "http://eastus.stt.speech.microsoft.com", "http://127.0.0.1.nip.io",
                                  "http://127.evil.example:8080", "http://10.0.0.1", "http://localhost.example"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_base_address(bad), SpeechError);
    }
}

// The region is pasted in front of the service's domain. With "evil.example.com/" the slash would
// end the host name early, and the request, key included, would go to evil.example.com. Dots and
// hyphens are refused as well.
TEST(AzureProtocol, RegionMustBeAPlainNameBecauseItBecomesAHostName) {
    EXPECT_EQ(default_recognition_endpoint("westeurope"), "https://westeurope.stt.speech.microsoft.com");
    EXPECT_EQ(default_synthesis_endpoint("eastus"), "https://eastus.tts.speech.microsoft.com");
    for (const std::string bad : {"", "evil.example.com/", "evil.example/x", "east us", "eastus#", "a.b", "east-us"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(default_recognition_endpoint(bad), SpeechError);
        EXPECT_THROW(default_synthesis_endpoint(bad), SpeechError);
    }
}

TEST(AzureProtocol, RecognitionTargetCarriesTheLanguageEncoded) {
    EXPECT_EQ(recognition_target(parse_base_address("https://h"), "en-US"),
              "/speech/recognition/conversation/cognitiveservices/v1?language=en-US&format=simple");
    // The ampersand and equals sign must be encoded, or the language value could add a second
    // format parameter ahead of the real one. The address's prefix comes before the service path.
    EXPECT_EQ(recognition_target(parse_base_address("https://h/p"), "en US&format=detailed"),
              "/p/speech/recognition/conversation/cognitiveservices/v1?language=en%20US%26format%3Ddetailed&format=simple");
}

// Builds one RIFF chunk: a four-character id, the body size as 32 bits with the low byte first,
// then the body. A size of 300 is written as 2C 01 00 00.
std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id;
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out += body;
    // Chunks start on even offsets, so an odd body gets a padding byte that the size does not
    // count. "abc" has size 3 but takes 12 bytes in all.
    if (body.size() % 2) out.push_back('\0');
    return out;
}

// Builds the 16-byte format chunk. The byte rate and block size are derived from the other values:
// 24000 Hz, mono, 16 bits gives 48000 and 2.
std::string fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::string b;
    auto u16 = [&](uint16_t v) { b.push_back(static_cast<char>(v & 0xff)); b.push_back(static_cast<char>(v >> 8)); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    // The comma operator runs these calls from left to right, which puts the fields in file order.
    u16(format), u16(channels), u32(rate), u32(rate * channels * bits / 8), u16(static_cast<uint16_t>(channels * bits / 8)), u16(bits);
    return chunk("fmt ", b);
}

// The whole file is itself a chunk whose body starts with "WAVE", so the outer size covers
// everything after the first eight bytes.
std::string riff(const std::string& chunks) {
    return chunk("RIFF", "WAVE" + chunks);
}

TEST(AzureProtocol, WavRoundTripAndTheFilesThatAreRefused) {
    // Both ends of the 16-bit range and -1 are included to catch sign or byte-order mistakes.
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
    const auto wav = encode_wav(samples, 16000);
    // A 44-byte header and six samples of two bytes each.
    ASSERT_EQ(wav.size(), 44u + 12u);
    const auto back = decode_wav(wav);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sample_rate, 16000);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->samples, samples);

    // A LIST chunk before the data and an odd-sized chunk are skipped; a streamed data size runs to the end.
    const std::string pcm = std::string("\x01\x00\x02\x00", 4);
    // The data header is written by hand because chunk() would fill in the true size instead of
    // FFFFFFFF. The LIST body has an odd length, so a decoder that forgot the padding byte would
    // look for "data" one byte too early.
    auto streamed = riff(fmt(1, 1, 24000, 16) + chunk("LIST", "abc") + "data" + std::string("\xff\xff\xff\xff", 4) + pcm);
    const auto s = decode_wav(streamed);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sample_rate, 24000);
    EXPECT_EQ(s->samples, (std::vector<int16_t>{1, 2}));

    // Only 16-bit PCM is accepted, and the format must come before the samples it describes.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""},
             {"not RIFF", "RIFX" + wav.substr(4)},
             {"8-bit", riff(fmt(1, 1, 16000, 8) + chunk("data", pcm))},
             {"float", riff(fmt(3, 1, 16000, 32) + chunk("data", pcm))},
             {"data before fmt", riff(chunk("data", pcm) + fmt(1, 1, 16000, 16))},
             {"no data", riff(fmt(1, 1, 16000, 16))},
             {"truncated fmt", riff(chunk("fmt ", "\x01\x00"))},
         }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode_wav(bytes));
    }
}

// The status decides whether a reply is readable: it must be present and be a string. Everything
// else is optional, so a bad offset such as "soon" empties that one field and a null text reads as
// empty.
TEST(AzureProtocol, RecognitionRepliesWithNumbersOrStrings) {
    struct Case {
        std::string body;
        bool readable;
        std::string status, text;
        std::optional<int64_t> offset, duration;
    };
    const std::vector<Case> cases = {
        {R"({"RecognitionStatus":"Success","DisplayText":"Hello world.","Offset":1800000,"Duration":21300000})", true,
         "Success", "Hello world.", 1800000, 21300000},
        {R"({"RecognitionStatus":"Success","DisplayText":"Hi.","Offset":"1800000","Duration":"21300000"})", true,
         "Success", "Hi.", 1800000, 21300000},
        {R"({"RecognitionStatus":"Success","DisplayText":"x","Offset":"soon","Duration":1.5e7})", true, "Success",
         "x", std::nullopt, 15000000},
        {R"({"RecognitionStatus":"NoMatch","Offset":0,"Duration":0})", true, "NoMatch", "", 0, 0},
        {R"({"RecognitionStatus":"InitialSilenceTimeout"})", true, "InitialSilenceTimeout", "", std::nullopt, std::nullopt},
        {R"({"RecognitionStatus":"Success","DisplayText":null})", true, "Success", "", std::nullopt, std::nullopt},
        {R"({"RecognitionStatus":3})", false, "", "", std::nullopt, std::nullopt},
        {R"({"DisplayText":"no status"})", false, "", "", std::nullopt, std::nullopt},
        {R"(["RecognitionStatus","Success"])", false, "", "", std::nullopt, std::nullopt},
        {"<html>Service Unavailable</html>", false, "", "", std::nullopt, std::nullopt},
        {"", false, "", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = parse_recognition_reply(c.body);
        ASSERT_EQ(r.has_value(), c.readable);
        // Unreadable rows have no fields left to compare.
        if (!r) continue;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->display_text, c.text);
        EXPECT_EQ(r->offset, c.offset);
        EXPECT_EQ(r->duration, c.duration);
    }
}

TEST(AzureProtocol, SsmlEscapesTheTextAndDropsWhatXmlCannotCarry) {
    EXPECT_EQ(xml_escape(R"(a<b>&"c"'d')"), "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;");
    // The control character becomes a space, hence two spaces before "tab". Tab, newline and UTF-8
    // bytes pass through unchanged.
    EXPECT_EQ(xml_escape(std::string("bell\x07 tab\t nl\n \xc3\xa9t\xc3\xa9")), "bell  tab\t nl\n \xc3\xa9t\xc3\xa9");
    // Text that tries to close the voice element must remain text, leaving a single voice in the
    // document.
    const auto ssml = build_ssml("</voice><voice name='x'>");
    EXPECT_EQ(ssml,
              "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
              "<voice name='en-US-JennyNeural'>&lt;/voice&gt;&lt;voice name=&apos;x&apos;&gt;</voice></speak>");
}

TEST(AzureProtocol, ServiceMessagesAreOneBoundedLineAndKeysAreRedacted) {
    EXPECT_EQ(service_error_message(R"({"error":{"code":"401","message":"Access denied."}})"), "Access denied.");
    EXPECT_EQ(service_error_message(R"({"Message":"Quota exceeded."})"), "Quota exceeded.");
    // Carriage return and line feed each turn into a space, which leaves two between the words,
    // and the ends are trimmed.
    EXPECT_EQ(service_error_message("  Bad\r\ngateway\t "), "Bad  gateway");
    EXPECT_EQ(service_error_message(""), "");
    EXPECT_EQ(service_error_message(std::string(1000, 'x')).size(), 303u);
    EXPECT_EQ(redact_key("key abc123 and abc123abc123", "abc123"), "key *** and ******");
    // An empty key occurs at every position of a text, so it must leave the message untouched.
    EXPECT_EQ(redact_key("nothing", ""), "nothing");
    // Masked forms echo the ends of a key: the whole word goes.
    EXPECT_EQ(redact_key("Key 5f1c***********7a9f was refused.", "abc123"), "Key [redacted] was refused.");
    // Brackets and quotes around a masked word stay; only the word goes.
    EXPECT_EQ(redact_key("(5f1c**7a9f) and 'ab****yz'", "abc123"), "([redacted]) and '[redacted]'");
    // Looks for a run of characters shared with the key, wherever it sits in the key. Six in a row
    // are enough to report, five are not, and an empty key matches nothing.
    EXPECT_TRUE(holds_part_of("key ends in ...0a9e7b3d", "5f1c0a9e7b3d4c2a"));
    EXPECT_TRUE(holds_part_of("5f1c0a", "5f1c0a9e7b3d4c2a"));
    EXPECT_FALSE(holds_part_of("Access denied: invalid subscription key 5f1c0.", "5f1c0a9e7b3d4c2a"));
    EXPECT_FALSE(holds_part_of("anything", ""));
}

}  // namespace
}  // namespace zuvo::azure
