#pragma once
// A lost X display (the server ended or dropped the connection) ends zuvo once and cleanly. The
// loss shows on every thread that talks to the server at about the same moment: Xlib's I/O error
// on the shortcut listener's or the keyboard's connection, and the toolkit's own call of exit()
// on the UI thread. Left alone, each of them runs exit() and the exit handlers run twice at once.
// Here the first of them says why in the log, runs the flush (what is unsaved goes aside) and
// ends the process with status 1; any later one waits for that end.
#include <functional>

namespace zuvo {

// From here until disarm_display_loss a lost display ends the program through `flush`; call once
// the toolkit's display connection exists (its I/O error handler is replaced).
void arm_display_loss(std::function<void()> flush);
// The program quits by itself from here on.
void disarm_display_loss();

}  // namespace zuvo
