// The mock must refuse what the real services refuse, or the engine tests would prove nothing.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "azure_audio.h"
#include "azure_mock.h"
#include "speech/azure_protocol.h"

namespace zuvo::test {
namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
// The query names the language as well as the format because the mock answers 400 without a
// language. The "no language" row below rebuilds the target with the format alone.
const std::string kTarget = std::string(azure::kRecognitionPath) + "?language=en-US&format=simple";

// A sawtooth that repeats every 80 samples, which is 200 Hz at 16 kHz, and runs from -8000 to
// 7800. The length is counted at 16000 per second whatever rate the WAV header later claims.
std::vector<int16_t> voiced(double seconds) {
    std::vector<int16_t> s(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i % 80) * 200 - 8000);
    return s;
}

// Sends one acceptable request and then variants the mock has to turn down. A missing key and a
// wrong key must stay apart: the first gives 403, the second 401.
TEST(AzureMock, RecognitionRefusesWhatTheServiceRefuses) {
    AzureSpeechMock mock(kKey);
    httplib::Client client(mock.base_url());
    const std::string good_wav = azure::encode_wav(voiced(1), 16000);
    struct Case {
        const char* name;
        std::string target;
        httplib::Headers headers;
        std::string content_type;
        std::string body;
        int status;
    };
    const httplib::Headers key = {{azure::kKeyHeader, kKey}};
    // The 8 kHz row holds 16000 samples labelled 8000, so it plays for 2 s. That is far under the
    // length limit, and its 400 therefore comes from the rate. The last row is 61 s, just past the
    // limit.
    const std::vector<Case> cases = {
        {"valid", kTarget, key, azure::kRecognitionContentType, good_wav, 200},
        {"unknown path", "/speech/recognition/interactive/cognitiveservices/v2?language=en-US", key,
         azure::kRecognitionContentType, good_wav, 404},
        {"no key", kTarget, {}, azure::kRecognitionContentType, good_wav, 403},
        {"wrong key", kTarget, {{azure::kKeyHeader, "not-the-key"}}, azure::kRecognitionContentType, good_wav, 401},
        {"no language", std::string(azure::kRecognitionPath) + "?format=simple", key, azure::kRecognitionContentType,
         good_wav, 400},
        {"other content type", kTarget, key, "audio/ogg; codecs=opus", good_wav, 400},
        {"8 kHz audio", kTarget, key, azure::kRecognitionContentType, azure::encode_wav(voiced(1), 8000), 400},
        {"not a WAV", kTarget, key, azure::kRecognitionContentType, "hello", 400},
        {"over 60 s", kTarget, key, azure::kRecognitionContentType, azure::encode_wav(voiced(61), 16000), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = client.Post(c.target, c.headers, c.body, c.content_type);
        // The result is false when no HTTP response came back, so it has to be checked before its
        // status is read.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
    // The refusal's body matters too: the message must be found by the same parser that the
    // protocol tests exercise.
    auto wrong = client.Post(kTarget, {{azure::kKeyHeader, "not-the-key"}}, good_wav, azure::kRecognitionContentType);
    EXPECT_NE(azure::service_error_message(wrong->body).find("Access denied"), std::string::npos);

    // A well-formed WAV without speech is reported through RecognitionStatus in the JSON body.
    auto quiet = client.Post(kTarget, key, azure::encode_wav(silence(1), 16000), azure::kRecognitionContentType);
    EXPECT_EQ(nlohmann::json::parse(quiet->body)["RecognitionStatus"], "InitialSilenceTimeout");
}

TEST(AzureMock, SynthesisRefusesWhatTheServiceRefuses) {
    AzureSpeechMock mock(kKey);
    httplib::Client client(mock.base_url());
    const httplib::Headers good = {{azure::kKeyHeader, kKey},
                                   {"X-Microsoft-OutputFormat", azure::kSynthesisOutputFormat},
                                   {"User-Agent", "Test/1"}};
    struct Case {
        const char* name;
        httplib::Headers headers;
        std::string content_type;
        std::string body;
        int status;
    };
    // Synthesis answers a wrong content type with 415, where recognition uses 400. The unescaped
    // SSML is typed by hand because build_ssml escapes the ampersand and could not produce it.
    const std::vector<Case> cases = {
        {"valid", good, "application/ssml+xml", azure::build_ssml("Hello"), 200},
        {"wrong key", {{azure::kKeyHeader, "x"}, {"X-Microsoft-OutputFormat", azure::kSynthesisOutputFormat}},
         "application/ssml+xml", azure::build_ssml("Hello"), 401},
        {"plain text", good, "text/plain", "Hello", 415},
        {"no output format", {{azure::kKeyHeader, kKey}}, "application/ssml+xml", azure::build_ssml("Hello"), 400},
        {"unescaped text", good, "application/ssml+xml",
         "<speak version='1.0' xml:lang='en-US'><voice name='en-US-JennyNeural'>Tom & Jerry</voice></speak>", 400},
        {"unknown voice", good, "application/ssml+xml", azure::build_ssml("Hello", "en-US-NobodyNeural"), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = client.Post(azure::kSynthesisPath, c.headers, c.body, c.content_type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
    auto res = client.Post(azure::kSynthesisPath, good, azure::build_ssml("Hello"), "application/ssml+xml");
    // The reply must be a WAV that the decoder accepts, with exactly as many samples as the mock's
    // own length rule gives for this text at 24 kHz.
    const auto audio = azure::decode_wav(res->body);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sample_rate, 24000);
    EXPECT_EQ(audio->samples.size(), mock_speech_samples("Hello", 24000));
}

}  // namespace
}  // namespace zuvo::test
