/*
 * Picks the speech engine that a setting names and gives the result reasons their printable names.
 */
#include "speech/engine.h"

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
    // Reached only by a value outside the enumerators.
    return "Unknown";
}

std::unique_ptr<Engine> make_engine(const std::string& name) {
    // The match is exact, so "Azure" with a capital throws.
    if (name == "local") return make_local_engine();
    if (name == "azure") return make_azure_engine();
    if (name == "openai") return make_openai_engine();
    throw SpeechError("Unknown speech engine '" + name + "': speech_engine must be azure, openai or local.");
}

}  // namespace zuvo
