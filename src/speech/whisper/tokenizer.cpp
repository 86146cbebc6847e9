#include "speech/whisper/tokenizer.h"

#include "speech/engine.h"

namespace zuvo::whisper {}  // namespace zuvo::whisper
