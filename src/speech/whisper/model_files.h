#pragma once
// A Whisper model's files: found by folder or by Hugging Face name in the cache Hugging Face's own
// tools keep, and its configuration read from config.json, generation_config.json and
// preprocessor_config.json.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/paths.h"

namespace zuvo::whisper {

class SafetensorsFile;

struct ModelConfig {
    // config.json
    int d_model = 0;
    int encoder_layers = 0;
    int decoder_layers = 0;
    int encoder_attention_heads = 0;
    int decoder_attention_heads = 0;
    int encoder_ffn_dim = 0;
    int decoder_ffn_dim = 0;
    int num_mel_bins = 80;
    int max_source_positions = 1500;
    int max_target_positions = 448;
    int vocab_size = 0;
    int decoder_start_token_id = 0;
    int eos_token_id = 0;
    int pad_token_id = 0;
    bool scale_embedding = false;
    // generation_config.json
    std::vector<int> suppress_tokens;
    std::vector<int> begin_suppress_tokens;
    std::map<std::string, int> lang_to_id;  // "<|en|>" -> id
    std::map<std::string, int> task_to_id;  // "transcribe" -> id
    int no_timestamps_token_id = -1;
    bool is_multilingual = false;
    int max_length = 448;
    // preprocessor_config.json
    int n_fft = 400;
    int hop_length = 160;
    int chunk_length = 30;
    int feature_size = 80;
    int sampling_rate = 16000;
    int n_samples = 480000;
};

struct ModelFiles {
    std::string name;                  // as the setting gave it: "openai/whisper-base" or a folder
    std::filesystem::path folder;      // holding the files below
    std::filesystem::path weights;     // model.safetensors
    std::filesystem::path config;      // config.json
    std::filesystem::path generation_config;
    std::filesystem::path preprocessor_config;
    // The tokenizer: tokenizer.json, or vocab.json + merges.txt (+ added_tokens.json); empty when absent.
    std::filesystem::path tokenizer_json;
    std::filesystem::path vocab_json;
    std::filesystem::path merges_txt;
    std::filesystem::path added_tokens_json;
};

// The hub cache folder: $HF_HUB_CACHE, else $HF_HOME/hub, else ~/.cache/huggingface/hub.
std::filesystem::path hub_cache_folder(const EnvLookup& env);

// A folder path (absolute, or starting with . or ~) or a hub name ("openai/whisper-base") looked
// up in the hub cache (models--ORG--NAME/snapshots/REV/, REV from refs/main, else the only or newest
// snapshot). Throws SpeechError "The offline model NAME is not on this machine: ..." naming what is
// missing and how to get it.
ModelFiles find_model(const std::string& name_or_folder, const EnvLookup& env);

// Whether find_model would succeed; for the automatic engine choice.
bool model_present(const std::string& name_or_folder, const EnvLookup& env);

// One of the model's JSON files, which must hold an object; throws SpeechError naming the file
// when it cannot be read or is not one.
nlohmann::json read_model_json(const std::filesystem::path& path);

// Reads the three configuration files; throws SpeechError naming the file for a missing, unreadable
// or implausible one.
ModelConfig read_config(const ModelFiles& files);

// Every tensor the model uses is present with the shape the configuration gives and a float dtype;
// throws SpeechError naming the weights file and the first tensor that is wrong.
void check_tensors(const SafetensorsFile& weights, const ModelConfig& config);

}  // namespace zuvo::whisper
