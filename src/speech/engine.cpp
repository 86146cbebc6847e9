#include "speech/engine.h"

namespace zuvo {

#ifdef ZUVO_HAVE_LOCAL_ENGINE
std::unique_ptr<Engine> make_local_engine();
#endif
#ifdef ZUVO_HAVE_AZURE_ENGINE
std::unique_ptr<Engine> make_azure_engine();
#endif

std::string to_string(ResultReason reason) {
    switch (reason) {
        case ResultReason::RecognizedSpeech: return "RecognizedSpeech";
        case ResultReason::NoMatch: return "NoMatch";
        case ResultReason::Canceled: return "Canceled";
    }
    return "Unknown";
}

std::unique_ptr<Engine> make_engine(const std::string& name) {
    if (name == "local") {
#ifdef ZUVO_HAVE_LOCAL_ENGINE
        return make_local_engine();
#else
        throw SpeechError("The offline speech engine is not part of this build.");
#endif
    }
    if (name == "azure") {
#ifdef ZUVO_HAVE_AZURE_ENGINE
        return make_azure_engine();
#else
        throw SpeechError("The Azure speech engine is not part of this build yet; set speech_engine=local.");
#endif
    }
    throw SpeechError("Unknown speech engine '" + name + "': speech_engine must be azure or local.");
}

}  // namespace zuvo
