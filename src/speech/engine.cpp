#include "speech/engine.h"

#include "core/settings.h"
#include "speech/azure.h"
#include "speech/local.h"
#include "speech/openai.h"

namespace zuvo {

std::string to_string(ResultReason reason) {
    switch (reason) {
        case ResultReason::RecognizedSpeech: return "RecognizedSpeech";
        case ResultReason::NoMatch: return "NoMatch";
        case ResultReason::Canceled: return "Canceled";
    }
    return "Unknown";
}

std::unique_ptr<Engine> make_engine(const std::string& name) {
    if (auto engine = speech_engine_from_string(name)) {
        switch (*engine) {
            case SpeechEngine::local: return make_local_engine();
            case SpeechEngine::azure: return make_azure_engine();
            case SpeechEngine::openai: return make_openai_engine();
            case SpeechEngine::automatic: break;  // decided before an engine is made
        }
    }
    throw SpeechError("Unknown speech engine '" + name + "': speech_engine must be " + named_engines_text() + ".");
}

}  // namespace zuvo
