// The pieces the open-application lists share, and a list that falls back to a second one.
#include <iostream>
#include <sstream>

#include "core/text.h"
#include "platform/application_list.h"
#include "platform/application_list_tools.h"
#include "platform/process.h"

namespace zuvo {

namespace application_lists {

std::optional<std::string> run_for_output(ProgramRunner& runner, const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout) {
    RunOptions opts;
    opts.timeout = timeout;
    try {
        RunResult r = runner.run(argv, opts);
        if (r.ok()) return r.out;
    } catch (const PlatformError&) {
    }
    return std::nullopt;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(trim(text));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string cut_exe(const std::string& name) { return ends_with(name, ".exe") ? name.substr(0, name.size() - 4) : name; }

}  // namespace application_lists

namespace {

class WithFallback : public ApplicationList {
public:
    WithFallback(std::shared_ptr<ApplicationList> first, std::shared_ptr<ApplicationList> fallback,
                 std::string fallback_name)
        : first_(std::move(first)), fallback_(std::move(fallback)), fallback_name_(std::move(fallback_name)) {}

    std::vector<std::string> open_applications() override {
        try {
            return first_->open_applications();
        } catch (const PlatformError& e) {
            // Said once: a compositor that stopped answering usually stays so for the session.
            if (!failure_reported_) std::cout << e.what() << " Falling back to " << fallback_name_ << "." << std::endl;
            failure_reported_ = true;
        }
        return fallback_->open_applications();
    }

private:
    std::shared_ptr<ApplicationList> first_;
    std::shared_ptr<ApplicationList> fallback_;
    std::string fallback_name_;
    bool failure_reported_ = false;
};

}  // namespace

std::shared_ptr<ApplicationList> with_fallback(std::shared_ptr<ApplicationList> first,
                                               std::shared_ptr<ApplicationList> fallback, std::string fallback_name) {
    return std::make_shared<WithFallback>(std::move(first), std::move(fallback), std::move(fallback_name));
}

}  // namespace zuvo
