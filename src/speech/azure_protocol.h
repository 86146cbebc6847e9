#pragma once
// The wire formats of the Azure speech REST services, as plain functions: base addresses, the
// WAV container, recognition replies, SSML and error bodies. Kept apart from the networking so
// each can be checked on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::azure {

inline constexpr const char* kRecognitionPath = "/speech/recognition/conversation/cognitiveservices/v1";
inline constexpr const char* kSynthesisPath = "/cognitiveservices/v1";
inline constexpr const char* kRecognitionContentType = "audio/wav; codecs=audio/pcm; samplerate=16000";
inline constexpr const char* kSynthesisOutputFormat = "riff-24khz-16bit-mono-pcm";
inline constexpr const char* kVoiceName = "en-US-JennyNeural";
inline constexpr const char* kKeyHeader = "Ocp-Apim-Subscription-Key";

// "https://host[:port][/prefix]" split into what an HTTP client connects to and the path that
// goes before every request path. Throws SpeechError for anything but an http(s) address with a
// plain host name and a plain path.
struct BaseAddress {
    std::string origin;       // scheme://host[:port]
    std::string path_prefix;  // "" or "/prefix" without a trailing slash
    bool secure = false;
};
BaseAddress parse_base_address(const std::string& url);

// The default base addresses of a region; throws SpeechError when the region is not a plain
// region name (it becomes part of a host name).
std::string default_recognition_endpoint(const std::string& region);
std::string default_synthesis_endpoint(const std::string& region);

// The recognition request target: path and query.
std::string recognition_target(const BaseAddress& base, const std::string& language);

// A RIFF/WAVE file of mono 16-bit PCM.
std::string encode_wav(const std::vector<int16_t>& samples, int sample_rate);

struct PcmAudio {
    int sample_rate = 0;
    int channels = 0;
    int bits_per_sample = 0;
    std::vector<int16_t> samples;  // interleaved when channels > 1
};
// Reads a RIFF/WAVE file of 16-bit PCM; nothing for any other content. A data chunk whose size
// runs past the end (streamed output) is taken up to the end.
std::optional<PcmAudio> decode_wav(std::string_view bytes);

// The "simple" recognition reply. Offset and Duration come as numbers or as numeric strings.
struct RecognitionReply {
    std::string status;        // RecognitionStatus
    std::string display_text;  // DisplayText, empty when absent
    std::optional<int64_t> offset;
    std::optional<int64_t> duration;
};
// Nothing when the body is not a JSON object with a RecognitionStatus string.
std::optional<RecognitionReply> parse_recognition_reply(const std::string& body);

std::string xml_escape(std::string_view text);
// SSML that speaks `text` in the given voice; characters XML cannot carry become spaces.
std::string build_ssml(std::string_view text, const std::string& voice = kVoiceName,
                       const std::string& language = "en-US");

// The service's own message from an error body ({"error":{"message":..}}, {"Message":..}, or
// plain text), on one line and of bounded length; empty when the body says nothing.
std::string service_error_message(const std::string& body);

std::string http_reason_phrase(int status);

}  // namespace zuvo::azure
