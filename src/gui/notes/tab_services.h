#pragma once
// What the three tabs of the AI Notes window share: the store, the icon set, the window's date
// filter and the clock.
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "gui/theme.h"
#include "store/database.h"

namespace zuvo {

struct TabServices {
    std::shared_ptr<const Database> db;
    IconImages* icons = nullptr;
    // The window's date filter: absent for all days, else "YYYY-MM-DD".
    std::function<std::optional<std::string>()> date_filter;
    Clock clock;

    std::optional<std::string> current_date_filter() const { return date_filter ? date_filter() : std::nullopt; }
};

}  // namespace zuvo
