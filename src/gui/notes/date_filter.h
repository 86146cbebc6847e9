#pragma once
// The date panel of the AI Notes window: a framed month calendar over the upper right of the
// window. Picking a day sets the header date and the window's filter, reloads the active tab from
// page 1, then closes the panel. A second press on the calendar control closes it.
#include <QDate>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QWidget;

namespace zuvo {

inline constexpr const char* CALENDAR_OVERLAY_NAME = "calendar_overlay";

// Opens the panel inside `parent_window`, or closes it when one is open. `today` is the latest
// day that can be picked and the day shown first.
void open_calendar(QWidget* parent_window, QLabel* header_date_label, std::optional<std::string>* log_date_filter,
                   std::function<void()> refresh_callback, QDate today);

// The open panel of a window, or null.
QFrame* calendar_overlay(QWidget* parent_window);
void close_overlay(QWidget* parent_window);

}  // namespace zuvo
