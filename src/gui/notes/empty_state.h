#pragma once
// The panel an empty list shows: a picture of an empty clipboard (drawn once per program run and
// kept in the icon set under "empty_state") and a message below it.
#include <QImage>
#include <QString>

#include <functional>

#include "gui/theme.h"

class QWidget;
class QVBoxLayout;

namespace zuvo {

// Draws the 120 x 120 clipboard picture; throws when it cannot.
QImage draw_empty_state_image();

// The picture from the icon set, drawn and stored there first when missing. On failure prints
// "Error creating empty state icon: <reason>", leaves the entry empty and returns nothing.
std::optional<QPixmap> empty_state_picture(IconImages& icons,
                                           const std::function<QImage()>& draw = draw_empty_state_image);

// Adds to `layout` (a list's content frame) the panel with the picture, or the "📋" stand-in,
// and `message` 16 pixels below it. Returns the panel.
QWidget* show_empty_state(QVBoxLayout* layout, const QString& message, IconImages& icons);

}  // namespace zuvo
