// The AI Notes window the "Open AI Notes" control opens. It is not part of this build yet, so the
// control only records its usage event.
#include "gui/main_window.h"

namespace zuvo {

QWidget* VocetteGUI::create_details_window() { return nullptr; }

}  // namespace zuvo
