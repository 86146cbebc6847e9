#include "speech/engine.h"

#include <regex>

namespace zuvo::speech {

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

std::string redact_key(std::string text, const std::string& key) {
    // Masked forms first ("7e3f****5a6b"): their visible ends are parts of the key too.
    static const std::regex masked(R"([^\s'"(\[]*\*{2,}[^\s'".,;)\]]*)");
    if (text.find("**") != std::string::npos) text = std::regex_replace(text, masked, "[redacted]");
    if (key.size() < 4) return text;  // no real key is that short; a letter is no secret
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 3))
        text.replace(pos, key.size(), "***");
    return text;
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

}  // namespace zuvo::speech
