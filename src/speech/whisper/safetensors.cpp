/*
 * Maps a weights file into memory, checks its JSON header and hands out views that point straight
 * into the mapping; to_f32 then turns a view into floats. open does the checking in order: the
 * length prefix, the header text, each tensor's type, shape and byte range, then overlaps between
 * tensors. The lookups and to_f32 do not check again and rely on views that open has built. Those
 * views borrow the mapping, so the SafetensorsFile must outlive them.
 */
#include "speech/whisper/safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "speech/engine.h"

namespace zuvo::whisper {

namespace {

// A real header is a few hundred kilobytes; anything near this is a lie about the length.
constexpr uint64_t max_header_bytes = 100ull << 20;

// `why` is a clause that completes the sentence; the full stop is added here.
[[noreturn]] void damaged(const std::filesystem::path& path, const std::string& why) {
    throw SpeechError("The model file " + path.string() + " is damaged: " + why + ".");
}

// One tensor of another type, such as I64, is enough for open to refuse the whole file.
std::optional<Dtype> parse_dtype(const std::string& s) {
    if (s == "F32") return Dtype::F32;
    if (s == "F16") return Dtype::F16;
    if (s == "BF16") return Dtype::BF16;
    return std::nullopt;
}

// Closes the descriptor on each way out of open, throws included. A mapping stays valid after its
// descriptor is closed, so SafetensorsFile need not keep one.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string to_string(Dtype dtype) {
    switch (dtype) {
        case Dtype::F32: return "F32";
        case Dtype::F16: return "F16";
        case Dtype::BF16: return "BF16";
    }
    return "?";
}

// Whatever is not F32 counts as two bytes, so a new Dtype of another width must be handled here
// too.
size_t dtype_size(Dtype dtype) { return dtype == Dtype::F32 ? 4 : 2; }

// An empty shape (a scalar) gives 1 and a zero dimension gives 0. For views built by open the
// product has already been held within the file's size.
int64_t TensorView::elements() const {
    int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

// map_ stays null until mmap has succeeded, so an object dropped before that unmaps nothing.
SafetensorsFile::~SafetensorsFile() {
    if (map_) ::munmap(map_, map_size_);
}

std::unique_ptr<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        throw SpeechError("The model file " + path.string() + " cannot be opened: " + std::strerror(errno) + ".");
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw SpeechError("The model file " + path.string() + " is not a regular file.");
    const auto size = static_cast<uint64_t>(st.st_size);
    // The length prefix takes eight bytes, and mmap refuses a length of zero, so this comes before
    // the mapping.
    if (size < 8) damaged(path, "it is " + std::to_string(size) + " bytes long, too short for a header");

    // Created before the mapping, so that a throw further down destroys it and unmaps the file.
    std::unique_ptr<SafetensorsFile> file(new SafetensorsFile);
    file->path_ = path;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (map == MAP_FAILED)
        throw SpeechError("The model file " + path.string() + " cannot be mapped into memory: " +
                          std::strerror(errno) + ".");
    file->map_ = map;
    file->map_size_ = size;
    const auto* bytes = static_cast<const std::byte*>(map);

    uint64_t header_len = 0;
    // The length is little-endian, so the highest byte goes in first: bytes 10 01 00 00 00 00 00
    // 00 (hex) give 0x110, or 272.
    for (int i = 7; i >= 0; --i) header_len = (header_len << 8) | std::to_integer<uint64_t>(bytes[i]);
    if (header_len > max_header_bytes)
        damaged(path, "its header claims " + std::to_string(header_len) + " bytes, more than a model's header can be");
    // size is at least 8 here, so the subtraction cannot wrap; once this holds, data_size below
    // cannot wrap either.
    if (header_len > size - 8)
        damaged(path, "its header length (" + std::to_string(header_len) + " bytes) goes past the end of the file (" +
                          std::to_string(size) + " bytes)");
    const std::string_view header_text(reinterpret_cast<const char*>(bytes + 8), header_len);
    const uint64_t data_start = 8 + header_len;
    const uint64_t data_size = size - data_start;

    auto header = nlohmann::json::parse(header_text, nullptr, /*allow_exceptions=*/false);
    if (header.is_discarded()) damaged(path, "its header is not valid JSON");
    if (!header.is_object()) damaged(path, "its header is not a JSON object");

    struct Span {
        uint64_t begin, end;
        // Points at the key inside tensors_; map nodes stay where they are while more tensors are
        // inserted.
        const std::string* name;
    };
    std::vector<Span> spans;
    for (auto it = header.begin(); it != header.end(); ++it) {
        const std::string& name = it.key();
        const auto& entry = it.value();
        if (name == "__metadata__") {
            if (!entry.is_object()) damaged(path, "its metadata is not a JSON object");
            // Metadata values that are not strings are left out rather than refused.
            for (auto m = entry.begin(); m != entry.end(); ++m)
                if (m.value().is_string()) file->metadata_[m.key()] = m.value().get<std::string>();
            continue;
        }
        const std::string what = "tensor " + name;
        if (!entry.is_object()) damaged(path, what + " is not described by a JSON object");
        const auto dt = entry.find("dtype");
        const auto sh = entry.find("shape");
        const auto off = entry.find("data_offsets");
        if (dt == entry.end() || sh == entry.end() || off == entry.end())
            damaged(path, what + " lacks its dtype, shape or data_offsets");
        if (!dt->is_string()) damaged(path, what + " has a dtype that is not a name");
        const auto dtype = parse_dtype(dt->get<std::string>());
        if (!dtype) damaged(path, what + " has the dtype " + dt->get<std::string>() + ", which is not F32, F16 or BF16");
        if (!sh->is_array()) damaged(path, what + " has a shape that is not a list");
        TensorView view;
        view.dtype = *dtype;
        // The element count, checked for overflow against the file's own size.
        uint64_t elements = 1;
        for (const auto& d : *sh) {
            // An unsigned number above the int64_t range turns negative in this conversion and is
            // refused as well.
            if (!d.is_number_integer() || d.get<int64_t>() < 0)
                damaged(path, what + " has a shape that is not a list of sizes");
            const auto dim = d.get<uint64_t>();
            // Dividing avoids an overflowing product: in a 1000-byte file the shape [50, 30] is
            // refused because 50 > 1000 / 30 = 33. A zero dimension skips the division and makes
            // the count 0.
            if (dim != 0 && elements > size / dim) damaged(path, what + " has a shape larger than the file");
            elements *= dim;
            view.shape.push_back(static_cast<int64_t>(dim));
        }
        if (!off->is_array() || off->size() != 2 || !(*off)[0].is_number_unsigned() ||
            !(*off)[1].is_number_unsigned())
            damaged(path, what + " has data_offsets that are not two positions");
        // Both offsets count from data_start, not from the start of the file.
        const auto begin = (*off)[0].get<uint64_t>();
        const auto end = (*off)[1].get<uint64_t>();
        if (begin > end) damaged(path, what + " ends before it begins");
        if (end > data_size) damaged(path, what + " lies past the end of the file");
        const uint64_t expected = elements * dtype_size(*dtype);
        if (end - begin != expected)
            damaged(path, what + " holds " + std::to_string(end - begin) + " bytes where its dtype and shape need " +
                              std::to_string(expected));
        // The mapping starts on a page boundary, so alignment in the file is alignment in memory.
        // With a 90-byte header the data starts at 98, and an F32 tensor at offset 0 is refused
        // since 98 % 4 is 2.
        if ((data_start + begin) % dtype_size(*dtype) != 0)
            damaged(path, what + " is not aligned to its element size");
        view.data = bytes + data_start + begin;
        view.bytes = end - begin;
        auto [pos, inserted] = file->tensors_.emplace(name, std::move(view));
        if (!inserted) damaged(path, what + " is described twice");
        spans.push_back({begin, end, &pos->first});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    for (size_t i = 1; i < spans.size(); ++i) {
        // Empty tensors take no room and overlap nothing.
        if (spans[i].begin == spans[i].end) continue;
        // Looks back past empty tensors to the nearest one with bytes. With [0,8), [4,4) and
        // [6,10) the last skips the empty one and meets an end of 8 > 6. One comparison is enough,
        // because earlier tensors were already found to end before that neighbour begins.
        for (size_t j = i; j-- > 0;) {
            if (spans[j].begin == spans[j].end) continue;
            if (spans[j].end > spans[i].begin)
                damaged(path, "tensors " + *spans[j].name + " and " + *spans[i].name + " overlap");
            break;
        }
    }
    // Weights are read soon after opening; ask for them ahead, in the background.
    ::madvise(map, size, MADV_WILLNEED);
    return file;
}

// Null when there is no such tensor; otherwise the pointer is good for as long as this object
// lives.
const TensorView* SafetensorsFile::find(std::string_view name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

std::vector<std::string> SafetensorsFile::names() const {
    std::vector<std::string> out;
    out.reserve(tensors_.size());
    for (const auto& [name, view] : tensors_) out.push_back(name);
    return out;
}

namespace {

// Widens 5 exponent and 10 fraction bits to float's 8 and 23: the fraction moves up by 13 and the
// exponent bias goes from 15 to 127. 0x3C00 has exponent 15, which becomes 127, so the result is
// 1.0.
float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1fu;
    uint32_t mant = h & 0x3ffu;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts until the leading one reaches bit 10, lowering the exponent each time. 0x0001
            // takes ten shifts, so 113 falls to 103, which is 2^-24.
            exp = 127 - 15 + 1;
            while ((mant & 0x400u) == 0) {
                mant <<= 1;
                --exp;
            }
            // Drops the leading one, which a normal float implies.
            mant &= 0x3ffu;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 0x1f) {
        // Infinity when the fraction is zero, otherwise a NaN that keeps its fraction bits.
        bits = sign | 0x7f800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

std::vector<float> to_f32(const TensorView& tensor) {
    const size_t n = tensor.bytes / dtype_size(tensor.dtype);
    std::vector<float> out(n);
    if (tensor.dtype == Dtype::F32) {
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (n) std::memcpy(out.data(), tensor.data, n * sizeof(float));
        return out;
    }
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, tensor.data + 2 * i, 2);
        if (tensor.dtype == Dtype::F16) {
            out[i] = half_to_float(v);
        } else {
            // BF16 is the upper half of a float32, so 0x3F80 becomes 0x3F800000, which is 1.0.
            const uint32_t bits = static_cast<uint32_t>(v) << 16;
            std::memcpy(&out[i], &bits, sizeof(float));
        }
    }
    return out;
}

}  // namespace zuvo::whisper
