#pragma once
// zuvo-dictate: dictation from a terminal, without the windows.
#include <functional>
#include <memory>

#include "speech/engine.h"

namespace zuvo {

struct DictateOptions {
    // The speech engine to use instead of the one the settings name (test builds).
    std::function<std::shared_ptr<Engine>()> engine;
};

// The whole program; returns the exit status.
int run_dictate(int argc, char** argv, const DictateOptions& options = {});

}  // namespace zuvo
