// How long track_event keeps its caller: stamping and enriching on the caller's thread, then
// handing the event to a sender thread.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <thread>

#include "analytics/analytics.h"

namespace {

namespace fs = std::filesystem;

// Mixpanel, GA4 and geolocation on one loopback server, answering as the services do.
class LoopbackServices {
public:
    LoopbackServices() {
        server_.Post("/track", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":1,"error":null})", "application/json");
        });
        server_.Post("/mp/collect", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/json/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":"success","countryCode":"DE","regionName":"Berlin","city":"Berlin",)"
                            R"("timezone":"Europe/Berlin","isp":"Example","query":"203.0.113.7"})",
                            "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LoopbackServices() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

struct Store {
    Store() {
        std::string tmpl = (fs::temp_directory_path() / "zuvo-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
    }
    ~Store() { fs::remove_all(dir); }
    fs::path dir;
};

zuvo::AnalyticsOptions options(const Store& store) {
    zuvo::AnalyticsOptions o;
    o.resource_dir = store.dir;
    o.screen_size = zuvo::ScreenSize{1920, 1080};
    return o;
}

// Both services off: the event is stamped and dropped.
void BM_TrackEventServicesOff(benchmark::State& state) {
    Store store;
    zuvo::Settings settings;
    zuvo::Analytics a(zuvo::Database(store.dir / "zuvo.db"), settings, options(store));
    for (auto _ : state) a.track_dictation_button_clicked("start");
}
BENCHMARK(BM_TrackEventServicesOff);

// Both services on, at loopback stand-ins: the caller's share includes starting the sender
// thread. Sends are finished outside the timed part.
void BM_TrackEventServicesOn(benchmark::State& state) {
    Store store;
    LoopbackServices services;
    zuvo::Settings settings;
    settings.MIXPANEL_TOKEN = "0123456789abcdef0123456789abcdef";
    settings.GA4_MEASUREMENT_ID = "G-BENCH00001";
    settings.GA4_API_SECRET = "bench-secret-000000000";
    settings.mixpanel_api_url = settings.ga4_endpoint = settings.geo_api_url = services.url();
    zuvo::Analytics a(zuvo::Database(store.dir / "zuvo.db"), settings, options(store));
    for (auto _ : state) {
        a.track_dictation_button_clicked("start");
        state.PauseTiming();
        a.finish_ui_sends();
        a.wait_for_sends(std::chrono::seconds(30));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TrackEventServicesOn)->Unit(benchmark::kMicrosecond);

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

int main(int argc, char** argv) {
    // The senders report every event on the console; keep the benchmark's own report readable.
    std::ostream report(std::cout.rdbuf());
    std::ostream errors(std::cerr.rdbuf());
    NullBuffer null;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&errors);
    std::cout.rdbuf(&null);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.rdbuf(report.rdbuf());
    benchmark::Shutdown();
    return 0;
}
