#include "ai/chat_client.h"
#include "core/text.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <random>
#include <regex>
#include <sstream>

namespace zuvo::ai {

namespace {


bool is_loopback_host(const std::string& host) {
    std::string h = to_lower(host);
    return h == "localhost" || h.rfind("127.", 0) == 0 || h == "[::1]";
}

std::optional<double> parse_number(const std::string& text) {
    try {
        size_t used = 0;
        double v = std::stod(text, &used);
        while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used]))) ++used;
        if (used != text.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An HTTP date such as "Wed, 21 Oct 2015 07:28:00 GMT", as seconds from now.
std::optional<double> parse_http_date_delay(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S");
    if (in.fail()) return std::nullopt;
    std::time_t at = timegm(&tm);
    return std::difftime(at, std::time(nullptr));
}

std::string header_value(const std::multimap<std::string, std::string>& headers, const std::string& name) {
    for (const auto& [k, v] : headers)
        if (to_lower(k) == name) return v;
    return {};
}

const char* describe(httplib::Error e) {
    switch (e) {
    case httplib::Error::Connection: return "could not connect to the service";
    case httplib::Error::ConnectionTimeout: return "connecting to the service timed out";
    case httplib::Error::Read: return "no complete answer from the service (timed out or connection closed)";
    case httplib::Error::Write: return "could not send the request";
    case httplib::Error::SSLConnection: return "the TLS connection failed";
    case httplib::Error::SSLLoadingCerts: return "the trusted certificates could not be loaded";
    case httplib::Error::SSLServerVerification: return "the service's certificate is not trusted";
    case httplib::Error::Canceled: return "the request was cancelled";
    default: return "the request failed";
    }
}

bool retryable(httplib::Error e) {
    switch (e) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::Read:
    case httplib::Error::Write:
    case httplib::Error::SSLConnection:
    case httplib::Error::Unknown: return true;
    default: return false;
    }
}

bool retryable_status(int status, const std::string& should_retry) {
    if (should_retry == "true") return true;
    if (should_retry == "false") return false;
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

std::string error_text(int status, const std::string& body) {
    std::string detail;
    try {
        auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
            j["error"]["message"].is_string())
            detail = j["error"]["message"].get<std::string>();
    } catch (const std::exception&) {
    }
    if (detail.empty()) detail = body.substr(0, 300);
    std::string text = "Error code: " + std::to_string(status);
    if (!detail.empty()) text += " - " + detail;
    return text;
}

double random_unit() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

std::string ChatEndpoint::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

ChatEndpoint parse_base_url(const std::string& base_url) {
    static const std::regex form(R"(^(https?)://(\[[0-9A-Fa-f:.]+\]|[^/:?#\[\]@\s]+)(?::([0-9]{1,5}))?(/[^?#\s]*)?$)",
                                 std::regex::icase);
    std::smatch m;
    if (!std::regex_match(base_url, m, form))
        // Not quoted: a rejected address may carry a user name and password.
        throw std::invalid_argument("the AI base address (ai_base_url) is not an http or https address");
    ChatEndpoint e;
    e.scheme = to_lower(m[1].str());
    e.host = m[2].str();
    e.port = m[3].matched ? std::stoi(m[3].str()) : (e.scheme == "https" ? 443 : 80);
    if (e.port < 1 || e.port > 65535) throw std::invalid_argument("the AI base address has no valid port");
    e.path_prefix = m[4].matched ? m[4].str() : "";
    while (!e.path_prefix.empty() && e.path_prefix.back() == '/') e.path_prefix.pop_back();
    if (e.scheme == "http" && !is_loopback_host(e.host))
        throw std::invalid_argument("the AI base address must use https unless it is on this machine (" + e.host +
                                    ")");
    return e;
}

double retry_delay_seconds(int retries_done, const std::multimap<std::string, std::string>& headers,
                           double random01) {
    std::optional<double> given;
    if (auto ms = parse_number(header_value(headers, "retry-after-ms"))) {
        given = *ms / 1000.0;
    } else {
        std::string ra = header_value(headers, "retry-after");
        if (auto s = parse_number(ra))
            given = *s;
        else if (!ra.empty())
            given = parse_http_date_delay(ra);
    }
    if (given && *given > 0 && *given <= 60) return *given;
    double base = std::min(0.5 * std::pow(2.0, retries_done), 8.0);
    return base * (1.0 - 0.25 * random01);
}

std::string redact_key(std::string text, const std::string& key) {
    if (key.size() >= 4) {
        for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos))
            text.replace(pos, key.size(), "[redacted]");
    }
    // The service echoes a rejected key masked ("sk-ab***...wxyz"); even that part must not show.
    static const std::regex masked(R"([^\s'"]*\*{3,}[^\s'".,]*|\bsk-[A-Za-z0-9_\-]+)");
    return std::regex_replace(text, masked, "[redacted]");
}

ChatClient::ChatClient(const std::string& base_url, std::string api_key)
    : endpoint_(parse_base_url(base_url)), api_key_(std::move(api_key)) {}

ChatClient::~ChatClient() = default;

void ChatClient::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    for (auto* c : active_) c->stop();
}

std::optional<std::string> ChatClient::create_completion(const std::string& body, Sleeper& sleeper,
                                                         const ChatTimeouts& timeouts) {
    const std::string path = endpoint_.path_prefix + "/chat/completions";
    for (int attempt = 0;; ++attempt) {
        httplib::Client cli(endpoint_.origin());
        cli.set_connection_timeout(timeouts.connect);
        cli.set_read_timeout(timeouts.read);
        cli.set_write_timeout(timeouts.read);
        cli.set_keep_alive(false);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        cli.enable_server_certificate_verification(true);
#endif
        {
            std::lock_guard lock(mutex_);
            if (aborted_) throw ChatError("Connection error: the request was cancelled", 0);
            active_.insert(&cli);
        }
        httplib::Headers headers = {{"Authorization", "Bearer " + api_key_},
                                    {"Accept", "application/json"},
                                    {"User-Agent", "Zuvo/" ZUVO_VERSION}};
        auto res = cli.Post(path, headers, body, "application/json");
        bool aborted;
        {
            std::lock_guard lock(mutex_);
            active_.erase(&cli);
            aborted = aborted_;
        }
        if (aborted) throw ChatError("Connection error: the request was cancelled", 0);

        std::multimap<std::string, std::string> reply_headers;
        std::string failure;
        int status = 0;
        bool retry;
        if (!res) {
            failure = std::string("Connection error: ") + describe(res.error());
            retry = retryable(res.error());
        } else {
            status = res->status;
            for (const auto& [k, v] : res->headers) reply_headers.emplace(k, v);
            if (status >= 200 && status < 300) {
                nlohmann::json j;
                try {
                    j = nlohmann::json::parse(res->body);
                } catch (const nlohmann::json::exception&) {
                    throw ChatError("The service's answer is not JSON", status);
                }
                if (!j.is_object() || !j.contains("choices") || !j["choices"].is_array() || j["choices"].empty() ||
                    !j["choices"][0].is_object() || !j["choices"][0].contains("message") ||
                    !j["choices"][0]["message"].is_object())
                    throw ChatError("The service's answer holds no message", status);
                const auto& msg = j["choices"][0]["message"];
                if (msg.contains("content") && msg["content"].is_string()) return msg["content"].get<std::string>();
                return std::nullopt;
            }
            failure = redact_key(error_text(status, res->body), api_key_);
            retry = retryable_status(status, to_lower(header_value(reply_headers, "x-should-retry")));
        }
        if (!retry || attempt >= kMaxRetries) throw ChatError(failure, status);
        sleeper.sleep_for(std::chrono::duration<double>(retry_delay_seconds(attempt, reply_headers, random_unit())));
    }
}

}  // namespace zuvo::ai
