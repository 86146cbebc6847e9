#include "speech/whisper/model_files.h"

#include "speech/engine.h"

namespace zuvo::whisper {}  // namespace zuvo::whisper
