/*
 * Maps engine names to engine objects and settles the "auto" setting. A setting goes through
 * choose_speech_engine first, since make_engine has no engine for "auto".
 */
#include "speech/engine.h"

#include <atomic>

#include "core/logger.h"
#include "core/settings.h"
#include "base/text.h"

#include "speech/azure.h"
#include "speech/local.h"
#include "speech/openai.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/whisper_engine.h"

namespace zuvo {

std::string to_string(ResultReason reason) {
    switch (reason) {
        case ResultReason::RecognizedSpeech: return "RecognizedSpeech";
        case ResultReason::NoMatch: return "NoMatch";
        case ResultReason::Canceled: return "Canceled";
    }
    return "Unknown";
}

// Unknown names and "auto" both end at the throw: the first fails to parse, the second breaks out
// of the switch.
std::unique_ptr<Engine> make_engine(const std::string& name) {
    if (auto engine = speech_engine_from_string(name)) {
        switch (*engine) {
            case SpeechEngine::local: return make_local_engine();
            case SpeechEngine::whisper: return make_whisper_engine();
            case SpeechEngine::azure: return make_azure_engine();
            case SpeechEngine::openai: return make_openai_engine();
            case SpeechEngine::automatic: break;  // decided before an engine is made
        }
    }
    throw SpeechError("Unknown speech engine '" + name + "': speech_engine must be " + named_engines_text() + ".");
}

std::string choose_speech_engine(const std::string& setting, const std::string& speech_key,
                                 const std::string& transcription_base_url, const std::string& whisper_model) {
    // The model is looked for only when nothing before it in the order decides.
    const bool look = speech_engine_from_string(setting) == SpeechEngine::automatic && is_blank(speech_key) &&
                      is_blank(transcription_base_url);
    // False also means "not looked for". That does no harm, because an explicit engine, a speech
    // key or a transcription address has then already decided.
    const bool present = look && whisper::model_present(whisper_model, process_env());
    const std::string engine = resolve_speech_engine(setting, speech_key, transcription_base_url, present);
    static std::atomic<bool> told{false};
    // The exchange comes last so that the flag is used up only when the message is really due;
    // being atomic, it lets just one of several simultaneous callers log.
    if (look && speech_engine_from_string(engine) == SpeechEngine::local && !told.exchange(true))
        zuvo::log("Speech is recognized by pocketsphinx, since the offline model " + whisper_model +
                  " is not on this machine; a Whisper model gets far more words right (about 3 words in 100 "
                  "wrong on read speech, where pocketsphinx gets about 1 in 4 wrong). " +
                  std::string(kWhisperDownloadLinkText) + " (\"Download\"), or with \"zuvo-dictate --download-model " + whisper_model +
                  "\" or \"huggingface-cli download " + whisper_model +
                  "\"; the next Start uses it. Or set whisper_model to a folder holding one.");
    return engine;
}

}  // namespace zuvo
