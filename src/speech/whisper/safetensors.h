#pragma once
// A safetensors weights file, mapped into memory: the tensors are read in place, never copied.
// Every entry of the header is checked against the file before anything is handed out, so a
// damaged, truncated or lying file is refused with a sentence, never read past its end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::whisper {

enum class Dtype { F32, F16, BF16 };
std::string to_string(Dtype dtype);
size_t dtype_size(Dtype dtype);

struct TensorView {
    Dtype dtype = Dtype::F32;
    std::vector<int64_t> shape;
    const std::byte* data = nullptr;
    size_t bytes = 0;
    int64_t elements() const;
};

class SafetensorsFile {
public:
    // Throws SpeechError with a sentence naming the file for a file that cannot be read or is damaged.
    static std::unique_ptr<SafetensorsFile> open(const std::filesystem::path& path);
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const TensorView* find(std::string_view name) const;
    std::vector<std::string> names() const;  // sorted
    const std::filesystem::path& path() const { return path_; }
    const std::map<std::string, std::string>& metadata() const { return metadata_; }

private:
    SafetensorsFile() = default;
    std::filesystem::path path_;
    void* map_ = nullptr;
    size_t map_size_ = 0;
    std::map<std::string, TensorView, std::less<>> tensors_;
    std::map<std::string, std::string> metadata_;
};

// The tensor's values as float32 (F16 and BF16 converted; F32 copied).
std::vector<float> to_f32(const TensorView& tensor);

}  // namespace zuvo::whisper
