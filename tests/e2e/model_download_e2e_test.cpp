// zuvo-dictate --download-model against the real hub (through the machine's package cache):
// whisper-tiny into an empty cache, verified, then dictation with it; Ctrl+C leaves a part that
// the next run resumes.
#include <gmock/gmock.h>
#include <signal.h>

#include "azure_audio.h"
#include "test_util.h"
#include "x_session.h"

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the dictation program as a child process against a home and hub cache inside the test's own
// temporary folder, so each test begins with nothing downloaded. Runs within one test share that
// folder, which is how a later run finds the model or the partial file an earlier one left. The
// tests judge a run by its exit status, its captured output and the partial files in the cache,
// and they wait for one process to end before starting the next.
class ModelDownloadE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- program output ---\n" << read_file(dir / "out.txt") << "\n";
    }
    std::map<std::string, std::string> env() const {
        return {{"HOME", dir.path().string()},
                {"HF_HUB_CACHE", (dir / "hub").string()},
                {"LSAN_OPTIONS", "suppressions=" ZUVO_LSAN_SUPPRESSIONS}};
    }
    std::unique_ptr<ChildProcess> run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        // A copy in the test's folder: a development run keeps its log and store beside the program.
        const auto exe = dir / "zuvo-dictate";
        // Only the first run of a test copies the program; later runs reuse the copy and whatever
        // lies beside it.
        if (!fs::exists(exe)) fs::copy_file(ZUVO_DICTATE, exe);
        std::vector<std::string> argv{exe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto e = env();
        // Applied last, so a caller's value replaces a default of the same name.
        for (auto& [k, v] : extra) e[k] = v;
        return std::make_unique<ChildProcess>(argv, e, dir / "out.txt");
    }
    std::string output() const { return read_file(dir / "out.txt"); }
    std::vector<fs::path> parts() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // A hub folder that does not exist yet sets the error code and gives an empty list rather
        // than an exception, so this can be polled before the download has created anything.
        for (fs::recursive_directory_iterator it(dir / "hub", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".incomplete") out.push_back(it->path());
        return out;
    }
    TempDir dir;
};

TEST_F(ModelDownloadE2E, WhisperTinyIntoAnEmptyCacheThenDictatedWith) {
    auto p = run({"--download-model", "openai/whisper-tiny"});
    ASSERT_EQ(p->wait(600s), 0);
    EXPECT_THAT(output(), HasSubstr("openai/whisper-tiny is downloaded and verified"));
    EXPECT_THAT(output(), HasSubstr("100.0%"));  // the percentage lines of a non-terminal
    EXPECT_TRUE(parts().empty());

    // Already there: at once, nothing fetched.
    const auto start = std::chrono::steady_clock::now();
    p = run({"--download-model", "openai/whisper-tiny"});
    ASSERT_EQ(p->wait(60s), 0);
    EXPECT_THAT(output(), HasSubstr("already on this machine"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    p = run({"--list-models"}, {{"ZUVO_WHISPER_MODEL", "openai/whisper-tiny"}});
    ASSERT_EQ(p->wait(60s), 0);
    // The star and the square brackets are escaped to match literally, and " +" allows for column
    // padding.
    EXPECT_THAT(output(), ::testing::ContainsRegex(R"(\* openai/whisper-tiny +155 MB .*\[on disk\])"));

    // Dictation: "auto" with no key and no service picks the downloaded model.
    XSession x;
    const auto wav = dir / "speech.wav";
    write_wav(wav, spoken_samples(dir.path(), {"Good morning everyone."}));
    auto e = x.env();
    e["ZUVO_WHISPER_MODEL"] = "openai/whisper-tiny";
    e["ZUVO_TRANSCRIPTION_LANGUAGE"] = "en";
    e["ZUVO_AUDIO_INPUT"] = wav.string();
    p = run({"--no-typing"}, e);
    // Dictation is ended by a signal here, so the phrase must have been printed before SIGTERM is
    // sent.
    ASSERT_TRUE(wait_until([&] { return output().find("Recognized: ") != std::string::npos; }, 180s));
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(30s), 0);
    EXPECT_THAT(output(), HasSubstr("Recognized: Good morning"));
}

TEST_F(ModelDownloadE2E, CtrlCLeavesAPartTheNextRunResumes) {
    auto p = run({"--download-model", "openai/whisper-tiny.en"});
    // Waits for a part of more than 1,000,000 bytes, so that the interrupt lands in the middle of
    // a transfer.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& f : parts()) {
                std::error_code ec;
                if (fs::file_size(f, ec) > 1'000'000) return true;
            }
            return false;
        },
        300s));
    // Taken before the signal, so the 2 s limit covers the whole shutdown; the 10 s wait lets a
    // slower exit still be measured.
    const auto raised = std::chrono::steady_clock::now();
    p->signal(SIGINT);
    ASSERT_EQ(p->wait(10s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 2s);
    EXPECT_THAT(output(), HasSubstr("was stopped; what arrived is kept"));
    // Exactly one part has to remain, or the second run would have nothing to resume.
    ASSERT_EQ(parts().size(), 1u);

    p = run({"--download-model", "openai/whisper-tiny.en"});
    ASSERT_EQ(p->wait(600s), 0);
    EXPECT_THAT(output(), HasSubstr("downloaded and verified"));
    EXPECT_TRUE(parts().empty());
}

}  // namespace
}  // namespace zuvo::test
