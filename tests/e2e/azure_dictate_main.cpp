// zuvo-dictate with the azure engine as configured, but with speech played into a sink that
// reports each clip on standard output instead of a sound card the test machine lacks.
#include <iostream>

#include "app/dictate.h"
#include "speech/azure.h"

namespace {

class ReportingSink : public zuvo::AudioSink {
public:
    void play(std::vector<int16_t> samples, int sample_rate) override {
        std::cout << "Test sink: played " << samples.size() << " samples at " << sample_rate << " Hz" << std::endl;
    }
    void wait_idle() override {}
};

}  // namespace

int main(int argc, char** argv) {
    zuvo::DictateOptions options;
    options.engine = [] {
        zuvo::AzureEngineOptions engine;
        engine.make_sink = [] { return std::make_unique<ReportingSink>(); };
        return std::shared_ptr<zuvo::Engine>(zuvo::make_azure_engine(engine));
    };
    return zuvo::run_dictate(argc, argv, options);
}
