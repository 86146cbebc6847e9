#pragma once
// The open-application tracker: the names of the applications open at the moment a phrase is
// recognised, gathered afresh for every phrase from the system's application list.
#include <memory>
#include <string>
#include <vector>

#include "platform/application_list.h"
#include "platform/platform.h"

namespace zuvo {

class AppTracker {
public:
    // `applications` may be null: a system without a list gives none.
    explicit AppTracker(std::shared_ptr<ApplicationList> applications);

    // Sorted, without duplicates; empty when nothing could be found. Never throws.
    std::vector<std::string> get_all_open_applications();

private:
    std::shared_ptr<ApplicationList> applications_;
};

// The tracker on the system's application list; says once when the session lets it see only part
// of the open programs.
std::shared_ptr<AppTracker> make_app_tracker(const Platform& platform);

}  // namespace zuvo
