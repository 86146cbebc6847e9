/*
 * Converts between the program's values and what the speech services send and accept, without any
 * networking or shared state. On the way out, an address is checked and split, a request target is
 * built, samples are packed into a WAV file and text is wrapped in SSML. On the way in, WAV audio,
 * recognition replies and error bodies are unpacked. Unusable addresses and regions throw
 * SpeechError, while replies that cannot be read give an empty optional, so the caller words the
 * failure.
 */
#include "speech/azure_protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "core/web_text.h"
#include "speech/engine.h"

namespace zuvo::azure {

namespace {

// WAV numbers are stored low byte first, whatever the machine's own order: 16000 is 0x3E80 and
// goes out as 80 3E.
void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller must make sure that four bytes exist at this offset, as nothing is checked here. The
// cast to unsigned char keeps bytes above 0x7F from being sign-extended and spoiling the higher
// bits.
uint32_t get_u32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

uint16_t get_u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::optional<int64_t> lenient_integer(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number()) return static_cast<int64_t>(v.get<double>());
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s.empty() || s.size() > 19) return std::nullopt;
        int64_t n = 0;
        for (char c : s) {
            // A sign, space or decimal point makes the whole string count as absent: "-5" gives
            // nothing, while "250" builds up as 2, 25, 250.
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    }
    return std::nullopt;
}

// XML 1.0 allows tab, line feed, carriage return and everything from 0x20 up; bytes of UTF-8
// sequences pass through unchanged.
bool xml_allowed(unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

BaseAddress parse_base_address(const std::string& url) {
    // A missing or other scheme gets a message of its own; the scheme is taken in lower case only.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        throw SpeechError("The speech service address must begin with https:// or http://.");
    // A failed parse, a bad host and a bad path share one message. The empty result is tested
    // first, so the host and path are only read when there are some.
    const auto a = parse_web_address(url);
    if (!a || !is_host_name(a->host) || !is_plain_path(a->path))
        throw SpeechError("The speech service address is not a valid http(s) address.");
    // The key travels in a header: in the clear only to this machine, and only to an address
    // literal, since a name that starts like one ("127.0.0.1.example") resolves anywhere.
    if (!a->secure() && !is_loopback_host(a->host))
        throw SpeechError("The speech service address must use https unless it is on this machine (" + a->host +
                          "); plain http would send the speech key in the clear.");
    return BaseAddress{a->origin(), a->path, a->secure()};
}

namespace {
void check_region(const std::string& region) {
    // It becomes part of a host name: anything else could send the key to another host.
    if (auto problem = region_problem(region)) throw SpeechError(*problem);
}
}  // namespace

// The region is checked before it is joined into the host name: "westus" becomes the first label
// of the recognition host. Synthesis does the same with a host of its own.
std::string default_recognition_endpoint(const std::string& region) {
    check_region(region);
    return "https://" + region + ".stt.speech.microsoft.com";
}

std::string default_synthesis_endpoint(const std::string& region) {
    check_region(region);
    return "https://" + region + ".tts.speech.microsoft.com";
}

// The "simple" format asked for here is the reply shape that parse_recognition_reply reads, so the
// two must change together.
std::string recognition_target(const BaseAddress& base, const std::string& language) {
    return base.path_prefix + kRecognitionPath + "?language=" + percent_encode(language) + "&format=simple";
}

std::string encode_wav(const std::vector<int16_t>& samples, int sample_rate) {
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // The RIFF size leaves out its own 8 header bytes: 4 for "WAVE", 24 for the fmt chunk and 8
    // for the data header make 36. With 320 samples the data is 640 bytes, this field 676 and the
    // whole file 684.
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, static_cast<uint32_t>(sample_rate));
    // Bytes per second, then bytes per sample frame, then bits per sample. They must agree: at
    // 16000 Hz with 2 bytes a frame this is 32000.
    put_u32(out, static_cast<uint32_t>(sample_rate) * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
    return out;
}

// Walks the chunks after the 12-byte header, skipping unknown ones, and returns at the first data
// chunk. A fmt chunk must come before it, since the samples cannot be understood without one.
std::optional<PcmAudio> decode_wav(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    PcmAudio audio;
    bool have_fmt = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string_view id = b.substr(at, 4);
        const uint64_t size = get_u32(b, at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            // Both the claimed size and the bytes really there must cover 16, because get_u16 and
            // get_u32 read without a bounds check.
            if (size < 16 || body + 16 > b.size()) return std::nullopt;
            const uint16_t format = get_u16(b, body);
            audio.channels = get_u16(b, body + 2);
            audio.sample_rate = static_cast<int>(get_u32(b, body + 4));
            audio.bits_per_sample = get_u16(b, body + 14);
            // 0xFFFE (extensible) carries PCM too; its sub-format is not examined.
            if ((format != 1 && format != 0xFFFE) || audio.bits_per_sample != 16 || audio.channels < 1 ||
                audio.sample_rate <= 0)
                return std::nullopt;
            have_fmt = true;
        } else if (id == "data") {
            if (!have_fmt) return std::nullopt;
            // The loop condition guarantees that body is not past the end, so this cannot wrap
            // below zero. If the chunk claims 5000 bytes and 1001 are left, n becomes 1001, then
            // 1000 without the odd byte, which gives 500 samples.
            const size_t available = b.size() - body;
            size_t n = size > available ? available : static_cast<size_t>(size);
            n -= n % 2;
            audio.samples.resize(n / 2);
            for (size_t i = 0; i < n / 2; ++i)
                audio.samples[i] = static_cast<int16_t>(get_u16(b, body + 2 * i));
            return audio;
        }
        // Chunks start on even offsets, so an odd size is followed by a padding byte: a 5-byte
        // chunk takes up 6.
        at = body + static_cast<size_t>(size) + (size & 1);
    }
    return std::nullopt;
}

std::optional<RecognitionReply> parse_recognition_reply(const std::string& body) {
    // The last argument turns parse exceptions off; malformed JSON yields a discarded value,
    // tested next.
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto status = j.find("RecognitionStatus");
    if (status == j.end() || !status->is_string()) return std::nullopt;
    RecognitionReply r;
    r.status = status->get<std::string>();
    // The remaining fields are optional: a missing or wrongly typed one is left empty and does not
    // spoil the reply.
    if (const auto t = j.find("DisplayText"); t != j.end() && t->is_string()) r.display_text = t->get<std::string>();
    if (const auto o = j.find("Offset"); o != j.end()) r.offset = lenient_integer(*o);
    if (const auto d = j.find("Duration"); d != j.end()) r.duration = lenient_integer(*d);
    return r;
}

// Serves element text and attribute values alike. The apostrophe has to be escaped because
// build_ssml puts its attributes in single quotes.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // The test needs an unsigned value: where char is signed, UTF-8 bytes from 0x80 up would
        // be negative and be taken for control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // A forbidden control character becomes a space and is not dropped, so the words on
            // either side of it stay apart.
            default: out.push_back(xml_allowed(c) ? ch : ' ');
        }
    }
    return out;
}

// The text is escaped like the attributes, so tags in it are spoken as characters and do not act
// as SSML.
std::string build_ssml(std::string_view text, const std::string& voice, const std::string& language) {
    return "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='" + xml_escape(language) +
           "'><voice name='" + xml_escape(voice) + "'>" + xml_escape(text) + "</voice></speak>";
}

std::string service_error_message(const std::string& body) {
    std::string message;
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
        // An "error" object decides alone: if it has no message string, the top-level "Message"
        // and "message" are not tried and the whole JSON is used below. An "error" of another type
        // does not stop the search.
        if (const auto e = j.find("error"); e != j.end() && e->is_object()) {
            if (const auto m = e->find("message"); m != e->end() && m->is_string()) message = m->get<std::string>();
        } else if (const auto m = j.find("Message"); m != j.end() && m->is_string()) {
            message = m->get<std::string>();
        } else if (const auto m = j.find("message"); m != j.end() && m->is_string()) {
            message = m->get<std::string>();
        }
        if (message.empty()) message = j.dump();
    } else {
        message = body;
    }
    // Line breaks become spaces before trimming, so a body of nothing but blank lines ends up
    // empty and the callers add no message.
    for (char& c : message)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    const auto first = message.find_first_not_of(' ');
    const auto last = message.find_last_not_of(' ');
    message = first == std::string::npos ? "" : message.substr(first, last - first + 1);
    constexpr size_t kMax = 300;
    if (message.size() > kMax) message = message.substr(0, kMax) + "...";
    return message;
}

// An empty phrase tells http_failure to show the number alone.
std::string http_reason_phrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace zuvo::azure
