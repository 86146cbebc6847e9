/*
 * Builds small safetensors files byte by byte, writes them to a temporary folder and opens them,
 * to check what SafetensorsFile reads and what it refuses. The helpers supply the length prefix, a
 * padded header and the float data; the tests combine them into sound files or into broken ones.
 * Sound files are followed through find and to_f32 down to single values. Broken ones must end in
 * a SpeechError, and the larger table also checks that its text names the file and the reason.
 * Each test has its own folder, so they can run in any order.
 */
#include "speech/whisper/safetensors.h"

#include <cstring>

#include <gtest/gtest.h>

#include "speech/engine.h"
#include "test_util.h"

namespace zuvo::whisper {
namespace {

using test::TempDir;

// A safetensors file: the 8-byte length (the real one unless `claimed_len` says otherwise), the
// header and the data.
std::string file_bytes(const std::string& header, const std::string& data, std::optional<uint64_t> claimed_len = {}) {
    // claimed_len replaces only the number in the prefix; the header itself stays whole. This is
    // how a file that lies about its header is made.
    const uint64_t len = claimed_len.value_or(header.size());
    std::string out(8, '\0');
    // Writes the length with the lowest byte first, whatever the host's byte order. For 4096,
    // which is 0x1000, byte 1 becomes 0x10 and the others 0.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((len >> (8 * i)) & 0xff);
    return out + header + data;
}

// Copies the floats in the host's byte order. The format is little-endian, so the tests expect a
// little-endian machine.
std::string floats(std::initializer_list<float> values) {
    std::string out(values.size() * 4, '\0');
    size_t i = 0;
    for (float v : values) std::memcpy(out.data() + 4 * i++, &v, 4);
    return out;
}

// Two F32 tensors of 2x2 and 3 values, with the header padded to 8 bytes as writers do.
std::string valid_header() {
    // Offsets count from the start of the data, not of the file. Four floats take bytes 0 to 16
    // and three more take 16 to 28, the end being exclusive.
    std::string h = R"({"__metadata__":{"format":"pt"},)"
                    R"("a":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]},)"
                    R"("b":{"dtype":"F32","shape":[3],"data_offsets":[16,28]}})";
    while (h.size() % 8) h += ' ';
    return h;
}
// Seven floats are 28 bytes, exactly what valid_header describes: a gets 1 to 4 and b gets 5 to 7.
const std::string valid_data = floats({1, 2, 3, 4, 5, 6, 7});

// Spaces after the JSON are legal and bring the header to a multiple of 8. With the 8-byte prefix
// the data then starts at a multiple of 8 too, so a case meant to show another fault is not
// refused for its alignment instead.
std::string padded(std::string h) {
    while (h.size() % 8) h += ' ';
    return h;
}

TEST(Safetensors, ReadsTensorsInPlaceFromTheMappedFile) {
    TempDir dir;
    const auto path = dir / "model.safetensors";
    test::write_file(path, file_bytes(valid_header(), valid_data));
    auto file = SafetensorsFile::open(path);
    EXPECT_EQ(file->names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(file->metadata().at("format"), "pt");
    EXPECT_EQ(file->find("c"), nullptr);
    const TensorView* a = file->find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dtype, Dtype::F32);
    EXPECT_EQ(a->shape, (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(a->bytes, 16u);
    // Checked before the cast below, since reading floats through a misaligned pointer is
    // undefined.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->data) % alignof(float), 0u);
    const float* av = reinterpret_cast<const float*>(a->data);
    EXPECT_EQ(av[3], 4.0f);
    const TensorView* b = file->find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(to_f32(*b), (std::vector<float>{5, 6, 7}));
    // In place: b's data follows a's in the same mapping.
    EXPECT_EQ(b->data, a->data + 16);
}

TEST(Safetensors, ConvertsHalfAndBfloatValues) {
    // F16: 1.0, -2.0, 65504 (largest), 2^-24 (smallest subnormal), 0; BF16: 1.0, -0.5, 3.140625.
    const uint16_t f16[] = {0x3c00, 0xc000, 0x7bff, 0x0001, 0x0000};
    // 0x4049 is the upper half of a float: exponent 1 and fraction 73/128, so 2 * 1.5703125 =
    // 3.140625.
    const uint16_t bf16[] = {0x3f80, 0xbf00, 0x4049};
    // 10 + 6 + 6 = 22 bytes, while the tensors end at 16. The last six belong to no tensor, and
    // the file must open all the same.
    std::string data(sizeof f16 + sizeof bf16 + 6, '\0');
    std::memcpy(data.data(), f16, sizeof f16);
    std::memcpy(data.data() + 10, bf16, sizeof bf16);
    // Tensor e has a dimension of 0, so it needs no bytes. Its empty range 16 to 16 touches the
    // end of z without overlapping it.
    const std::string header = padded(R"({"h":{"dtype":"F16","shape":[5],"data_offsets":[0,10]},)"
                                      R"("z":{"dtype":"BF16","shape":[3],"data_offsets":[10,16]},)"
                                      R"("e":{"dtype":"F32","shape":[0,4],"data_offsets":[16,16]}})");
    TempDir dir;
    test::write_file(dir / "m.safetensors", file_bytes(header, data));
    auto file = SafetensorsFile::open(dir / "m.safetensors");
    // Exact comparison is right here, because each half-precision value has an exact float; 2^-24
    // is 5.9604645e-8.
    EXPECT_EQ(to_f32(*file->find("h")), (std::vector<float>{1.0f, -2.0f, 65504.0f, 5.9604645e-8f, 0.0f}));
    EXPECT_EQ(to_f32(*file->find("z")), (std::vector<float>{1.0f, -0.5f, 3.140625f}));
    EXPECT_TRUE(to_f32(*file->find("e")).empty());
}

struct Damage {
    const char* name;
    // The complete content of the file, prefix included.
    std::string bytes;
    const char* says;  // part of the sentence
};

TEST(Safetensors, RefusesDamagedTruncatedAndLyingFilesWithASentenceNamingTheFile) {
    // A sound entry for the cases where the fault lies beside it, in a second tensor or in the
    // metadata.
    const std::string good_tensor = R"("a":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]})";
    // Several rows aim at 64-bit arithmetic. The overflowing shape needs 2^32 * 2^32 * 16 * 4
    // bytes, which wraps to 0, so a plain product would look small. The far offsets are 2^64-4 and
    // 2^64-1, where adding the start of the data wraps around. In "header cut by the length", nine
    // bytes go because padding adds at most seven spaces, so the JSON itself is always cut. The
    // four-byte string gives its length since the constructor would otherwise stop at the first
    // zero.
    const std::vector<Damage> cases = {
        {"empty", "", "too short"},
        {"length cut short", std::string("\x10\0\0\0", 4), "too short"},
        {"header length past the end", file_bytes(valid_header(), valid_data, 4096), "past the end of the file"},
        {"header of gigabytes", file_bytes(valid_header(), valid_data, 5ull << 30), "more than a model's header"},
        {"length of 2^64-1", file_bytes(valid_header(), valid_data, ~0ull), "more than a model's header"},
        {"header not JSON", file_bytes(padded("{\"a\":{\"dtype\""), valid_data), "not valid JSON"},
        {"header a list", file_bytes(padded("[1,2,3]"), valid_data), "not a JSON object"},
        {"header cut by the length", file_bytes(valid_header(), valid_data, valid_header().size() - 9), "not valid JSON"},
        {"entry not an object", file_bytes(padded(R"({"a":[0,16]})"), valid_data), "tensor a is not described"},
        {"no offsets", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[4]}})"), valid_data), "lacks"},
        {"unknown dtype", file_bytes(padded(R"({"a":{"dtype":"I64","shape":[2],"data_offsets":[0,16]}})"), valid_data),
         "I64, which is not F32"},
        {"dtype a number", file_bytes(padded(R"({"a":{"dtype":7,"shape":[4],"data_offsets":[0,16]}})"), valid_data),
         "dtype that is not a name"},
        {"negative size", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[-4],"data_offsets":[0,16]}})"), valid_data),
         "not a list of sizes"},
        {"shape not a list", file_bytes(padded(R"({"a":{"dtype":"F32","shape":4,"data_offsets":[0,16]}})"), valid_data),
         "not a list"},
        {"shape overflowing", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,16]}})"),
                                         valid_data), "larger than the file"},
        {"shape not matching bytes", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,16]}})"), valid_data),
         "holds 16 bytes where its dtype and shape need 24"},
        {"dtype not matching bytes", file_bytes(padded(R"({"a":{"dtype":"F16","shape":[2,2],"data_offsets":[0,16]}})"), valid_data),
         "need 8"},
        {"offsets past the end", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[8],"data_offsets":[0,32]}})"), valid_data),
         "past the end of the file"},
        {"offsets far past the end",
         file_bytes(padded(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[18446744073709551612,18446744073709551615]}})"),
                    valid_data), "past the end"},
        {"offsets reversed", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[16,0]}})"), valid_data),
         "ends before it begins"},
        {"offsets negative", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[-4,0]}})"), valid_data),
         "not two positions"},
        {"offsets one number", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[4]}})"), valid_data),
         "not two positions"},
        {"overlapping tensors",
         file_bytes(padded("{" + good_tensor + R"(,"b":{"dtype":"F32","shape":[3],"data_offsets":[12,24]}})"), valid_data),
         "tensors a and b overlap"},
        {"one inside another",
         file_bytes(padded(R"({"a":{"dtype":"F32","shape":[7],"data_offsets":[0,28]},"b":{"dtype":"F32","shape":[1],"data_offsets":[8,12]},"c":{"dtype":"F32","shape":[1],"data_offsets":[20,24]}})"),
                    valid_data), "overlap"},
        {"misaligned", file_bytes(padded(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[2,10]}})"), valid_data),
         "not aligned"},
        {"metadata not an object", file_bytes(padded(R"({"__metadata__":3,)" + good_tensor + "}"), valid_data),
         "metadata is not"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is written anew for each case.
        const auto path = dir / "model.safetensors";
        test::write_file(path, c.bytes);
        try {
            SafetensorsFile::open(path);
            // Reached only if open accepted the file. An exception of another type is not caught
            // here and fails the test.
            ADD_FAILURE() << "opened";
        } catch (const SpeechError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path.string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_EQ(what.back(), '.') << what;
        }
    }
}

TEST(Safetensors, EveryTruncationOfAGoodFileIsRefused) {
    const std::string whole = file_bytes(valid_header(), valid_data);
    TempDir dir;
    const auto path = dir / "model.safetensors";
    // Covers cuts inside the prefix, the header and the data. Tensor b ends at the very last byte,
    // so even one missing byte must be noticed. The full length is left out, as that file is
    // valid.
    for (size_t len = 0; len < whole.size(); ++len) {
        SCOPED_TRACE(len);
        test::write_file(path, whole.substr(0, len));
        EXPECT_THROW(SafetensorsFile::open(path), SpeechError);
    }
}

TEST(Safetensors, AMissingOrUnreadableFileIsASentence) {
    TempDir dir;
    try {
        SafetensorsFile::open(dir / "absent.safetensors");
        ADD_FAILURE();
    } catch (const SpeechError& e) {
        EXPECT_NE(std::string(e.what()).find("absent.safetensors cannot be opened"), std::string::npos) << e.what();
    }
    // On Linux a read-only open of a folder succeeds, so checking that call alone would not be
    // enough to refuse it.
    EXPECT_THROW(SafetensorsFile::open(dir.path()), SpeechError);  // a folder
}

}  // namespace
}  // namespace zuvo::whisper
