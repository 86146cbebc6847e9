/*
 * Tries out a speech service by sending it half a second of silence and turning the outcome into a
 * ServiceCheck for the user. Both checks turn away an unusable key or address before anything is
 * sent, then make a blocking request and let describe_check word the result from the status. The
 * transcription check goes through WebClient with the same form as a real utterance; the Azure
 * check drives the HTTP client directly and so sets timeouts and sorts out transport errors
 * itself.
 */
#include "speech/service_check.h"

#include <httplib.h>

#include <vector>

#include "core/settings.h"
#include "speech/azure_protocol.h"
#include "speech/engine.h"
#include "speech/openai.h"

namespace zuvo {

namespace {

// Half the sample rate is half a second: at 16000 samples a second, 8000 zeros.
std::vector<int16_t> half_second_of_silence() { return std::vector<int16_t>(kInputSampleRate / 2, 0); }

// Words the common transport failures for the user; the rest fall back to httplib's own text.
std::string transport_reason(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection: return "the connection was refused or could not be made";
        case httplib::Error::ConnectionTimeout: return "the connection timed out";
        case httplib::Error::Read: return "no complete reply arrived";
        case httplib::Error::SSLConnection: return "the secure connection could not be set up";
        case httplib::Error::SSLServerVerification: return "the server's certificate could not be verified";
        default: return httplib::to_string(error);
    }
}

}  // namespace

ServiceCheck check_transcription_service(const std::string& base_url, const std::string& api_key,
                                         const std::string& model, const std::string& language,
                                         const WebTimeouts& timeouts) {
    // An empty address means the default one, taken from a default-constructed Settings.
    const std::string url = base_url.empty() ? Settings{}.effective_transcription_base_url() : base_url;
    if (auto problem = service_key_problem(api_key, "The transcription key")) return {false, *problem};
    ServiceEndpoint endpoint;
    try {
        endpoint = parse_service_endpoint(url, "the transcription base address", "transcription_base_url");
    } catch (const std::invalid_argument& e) {
        return {false, std::string("The transcription service cannot be used: ") + e.what() + "."};
    }
    SpeechConfig config;
    config.transcription_model = model;
    config.transcription_language = language;
    // A fixed boundary will do here, because the audio is all zeros; the model and language must
    // not contain it.
    const std::string boundary = "zuvo-check-7f3a9c";
    const auto form = openai::transcription_form(half_second_of_silence(), kInputSampleRate, config);
    WebClient client(endpoint, api_key);
    try {
        // Retries do not wait: the user is waiting for the answer.
        client.post(openai::kTranscriptionsPath, "multipart/form-data; boundary=" + boundary,
                    openai::multipart_body(form, boundary), [](auto) {}, timeouts);
        // A post that returns without throwing counts as status 200. The reply's text is not
        // looked at, since silence may well give none.
        return describe_check(200, endpoint.origin(), "", !api_key.empty());
    } catch (const WebError& e) {
        return describe_check(e.status(), endpoint.origin(), e.what(), !api_key.empty());
    }
}

ServiceCheck check_azure_speech(const std::string& key, const std::string& region, const std::string& endpoint,
                                const WebTimeouts& timeouts) {
    if (key.empty()) return {false, "The speech key is not set."};
    if (auto problem = service_key_problem(key, "The speech key")) return {false, *problem};
    azure::BaseAddress base;
    try {
        // A given endpoint wins over the region, which is used only when the endpoint is empty.
        base = azure::parse_base_address(endpoint.empty() ? azure::default_recognition_endpoint(region) : endpoint);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    // Read through the bounds every HTTP caller has: a peer that never ends its headers costs
    // 64 KiB, not all memory.
    std::unique_ptr<BoundedHttpClient> bounded;
    try {
        bounded = std::make_unique<BoundedHttpClient>(base.origin);
    } catch (const std::invalid_argument&) {
        return {false, "The speech service address cannot be used: " + base.origin};
    }
    httplib::ClientImpl& client = bounded->http();
    // An address can fail in two ways, by the constructor throwing or by a client that reports
    // itself invalid; both give the same message.
    if (!client.is_valid()) return {false, "The speech service address cannot be used: " + base.origin};
    // Takes milliseconds and returns microseconds: 5000 ms becomes 5000000.
    auto ms = [](std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::microseconds>(d); };
    client.set_connection_timeout(ms(timeouts.connect));
    client.set_read_timeout(ms(timeouts.read));
    // Sending shares the read limit, as WebTimeouts is only asked for connect and read here.
    client.set_write_timeout(ms(timeouts.read));
    if (base.secure) client.enable_server_certificate_verification(true);
    const httplib::Headers headers = {{azure::kKeyHeader, key}, {"Accept", "application/json"}};
    auto res = client.Post(azure::recognition_target(base, "en-US"), headers,
                           azure::encode_wav(half_second_of_silence(), kInputSampleRate),
                           azure::kRecognitionContentType);
    // An answer cut off at the bounds also surfaces as a Read error, so this test must come before
    // the general one, which would only say that no complete reply arrived.
    if (!res && res.error() == httplib::Error::Read && bounded->overflow() != AnswerOverflow::none)
        return {false, base.origin + " answered: " + bounded->overflow_text()};
    // Status 0 stands for no HTTP answer at all; the transport's reason goes along instead.
    if (!res) return describe_check(0, base.origin, transport_reason(res.error()), true);
    // Having a result only means that a reply came, so refusals such as 401 also end up here and
    // are judged by their status.
    return describe_check(res->status, base.origin, "", true);
}

}  // namespace zuvo
