#pragma once
// One small real request to a speech service, to tell the user in words whether its address and
// key work: a 0.5 s silent WAV to a transcription service, or a short silent recognition to Azure.
// Blocking: callers run it off the UI thread.
#include <chrono>
#include <string>

#include "core/service_check.h"

namespace zuvo {

ServiceCheck check_transcription_service(const std::string& base_url, const std::string& api_key,
                                         const std::string& model, const std::string& language,
                                         const WebTimeouts& timeouts = check_timeouts());

// `endpoint` empty: the region's own address.
ServiceCheck check_azure_speech(const std::string& key, const std::string& region, const std::string& endpoint,
                                const WebTimeouts& timeouts = check_timeouts());

}  // namespace zuvo
