#pragma once
// The real Whisper models the tests use, in the Hugging Face cache the whisper_models CTest fixture
// fills inside the build folder.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/paths.h"

namespace zuvo::test {

inline std::filesystem::path whisper_test_cache() {
    const char* dir = std::getenv("ZUVO_TEST_BINARY_DIR");
    return std::filesystem::path(dir ? dir : ".") / "hf-hub";
}

// An environment whose Hugging Face cache is the tests' one; `extra` adds or overrides variables.
inline EnvLookup whisper_test_env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("HF_HUB_CACHE", whisper_test_cache().string());
    extra.emplace("HOME", "/nonexistent-home");
    return [extra](const std::string& name) -> std::optional<std::string> {
        auto it = extra.find(name);
        if (it == extra.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace zuvo::test
