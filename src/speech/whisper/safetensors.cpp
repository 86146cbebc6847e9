#include "speech/whisper/safetensors.h"

#include "speech/engine.h"

namespace zuvo::whisper {}  // namespace zuvo::whisper
