#include "dictation/app_tracker.h"

#include <iostream>
#include <set>

#include "platform/session.h"

namespace zuvo {

std::shared_ptr<AppTracker> make_app_tracker(const Platform& platform) {
    auto tracker = std::make_shared<AppTracker>(platform.applications);
    if (current_session().kind != SessionKind::Wayland) return tracker;
    // Said once: the stored lists of this run may miss programs.
    if (current_means().applications == ApplicationsMeans::XWaylandOnly)
        std::cout << "Open applications: this Wayland session shows other programs only the XWayland windows "
                     "(through wmctrl); the stored lists may miss Wayland programs."
                  << std::endl;
    else if (current_means().applications == ApplicationsMeans::None)
        std::cout << "Open applications: this Wayland session lists no windows to other programs; the stored "
                     "lists hold only known programs found among the running processes."
                  << std::endl;
    return tracker;
}

AppTracker::AppTracker(std::shared_ptr<ApplicationList> applications) : applications_(std::move(applications)) {}

std::vector<std::string> AppTracker::get_all_open_applications() {
    if (!applications_) return {};
    try {
        auto listed = applications_->open_applications();
        // A std::set of std::string is ordered by character codes, upper-case initials first.
        std::set<std::string> names(listed.begin(), listed.end());
        return {names.begin(), names.end()};
    } catch (const std::exception& e) {
        std::cout << "Error detecting open applications: " << e.what() << std::endl;
    }
    return {};
}

}  // namespace zuvo
