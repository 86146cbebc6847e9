/*
 * Plays key actions in order on the calling thread, which sleeps through pauses; an exception from
 * one drops the rest.
 */
#include "platform/keyboard.h"

#include <thread>

namespace zuvo {

void Keyboard::type_actions(const KeyActions& actions) {
    for (const auto& a : actions) {
        switch (a.kind) {
            case KeyAction::Kind::Text: type_text(a.text); break;
            case KeyAction::Kind::Key: press_key(a.text); break;
            case KeyAction::Kind::Pause: std::this_thread::sleep_for(a.pause); break;
        }
    }
}

}  // namespace zuvo
