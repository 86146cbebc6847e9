// Downloading a model against a loopback stand-in of the hub: the cache layout the hub's own
// client writes, the redirect to the file host, checks of size and SHA-256, resuming, faults.
#include "speech/whisper/model_store.h"

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "hub_stand_in.h"
#include "speech/whisper/model_files.h"
#include "test_util.h"

namespace zuvo::whisper {
namespace {

namespace fs = std::filesystem;
using test::HubFaults;
using test::HubStandIn;
using test::TempDir;

constexpr const char* kRepo = "openai/whisper-test";
// 3,145,728 bytes. The tests derive their numbers from this: half of it is where a connection is
// cut, and totals above it show that the small files are counted too.
constexpr size_t kWeights = 3 * 1024 * 1024;

struct Fixture {
    TempDir home;
    HubStandIn hub;
    std::map<std::string, std::string> vars;
    Fixture() {
        hub.add_whisper_repo(kRepo, kWeights);
        vars = {{"HOME", home.path().string()}, {"HF_HUB_CACHE", (home.path() / "hub").string()},
                {"HF_ENDPOINT", hub.endpoint()}};
    }
    // Built from the current vars, so the tests change vars before they call this. The 10 ms retry
    // wait keeps the retry cases quick.
    DownloadOptions options() const {
        DownloadOptions o;
        o.env = test::env_of(vars);
        o.retry_wait = std::chrono::milliseconds(10);
        o.read_timeout = std::chrono::milliseconds(5000);
        return o;
    }
    // The folder name is kRepo's name spelled out in the cache's form, with "--" in place of the
    // slash. It has to change together with kRepo.
    fs::path repo() const { return home.path() / "hub" / "models--openai--whisper-test"; }
    // An unfinished download lies beside the finished blobs, under the SHA-256 its content will
    // have plus a suffix. The path can therefore be computed before anything is fetched.
    fs::path part() const { return repo() / "blobs" / (HubStandIn::sha256(weights()) + ".incomplete"); }
    // Recreates the bytes the hub serves for the weights. The standard fixes the output of mt19937
    // for a given seed, so seed 7 and one draw per byte give the same content on each call. Varied
    // bytes also matter for resuming: in a file of equal bytes, a part continued at the wrong
    // offset would go unnoticed.
    std::string weights() const {
        std::string w(kWeights, '\0');
        std::mt19937 rng(7);
        for (auto& c : w) c = static_cast<char>(rng());
        return w;
    }
};

// Runs f and returns the fault it threw, with the message in `what` if asked for. If nothing is
// thrown, the test is already marked as failed, so the value returned at the end is only a filler,
// even for a caller that expects `service`. Exceptions of other types pass through to gtest.
DownloadFault fault_of(const std::function<void()>& f, std::string* what = nullptr) {
    try {
        f();
    } catch (const DownloadError& e) {
        if (what) *what = e.what();
        return e.fault();
    }
    ADD_FAILURE() << "no DownloadError";
    return DownloadFault::service;
}

TEST(ModelStore, WritesTheHubsCacheLayoutAndSendsTheTokenOnlyToTheHub) {
    Fixture fx;
    fx.vars["HF_TOKEN"] = "hf_secret_token_123";
    std::vector<DownloadProgress> seen;
    auto o = fx.options();
    o.progress_interval = std::chrono::milliseconds(0);
    o.progress = [&](const DownloadProgress& p) { seen.push_back(p); };
    const DownloadResult r = download_model(kRepo, o);
    EXPECT_EQ(r.outcome, DownloadOutcome::downloaded);

    const fs::path snap = fx.repo() / "snapshots" / fx.hub.commit();
    EXPECT_EQ(r.snapshot, snap);
    // The comparison is exact: refs/main holds the bare commit, without a newline at the end.
    EXPECT_EQ(test::read_file(fx.repo() / "refs" / "main"), fx.hub.commit());
    // Relative links into blobs named by the LFS oid (weights) and the git hash (small files).
    const fs::path weights_link = snap / "model.safetensors";
    // Stops the test here if this is no link, because read_symlink would throw on it.
    ASSERT_TRUE(fs::is_symlink(weights_link));
    // The link lies in snapshots/COMMIT, so two steps up lead to the repo folder, where blobs is.
    // Being relative, the links still hold if the whole cache is moved.
    EXPECT_EQ(fs::read_symlink(weights_link), fs::path("../../blobs") / HubStandIn::sha256(fx.weights()));
    EXPECT_EQ(test::read_file(weights_link), fx.weights());
    EXPECT_EQ(fs::read_symlink(snap / "config.json").parent_path(), fs::path("../../blobs"));
    EXPECT_FALSE(fs::exists(snap / "tokenizer.json"));  // not served: the vocabulary files serve
    EXPECT_TRUE(model_present(kRepo, o.env));
    EXPECT_EQ(find_model(kRepo, o.env).folder, snap);
    // A part left behind would show up here with the extension ".incomplete".
    for (const auto& e : fs::directory_iterator(fx.repo() / "blobs"))
        EXPECT_EQ(e.path().extension(), "") << e.path();

    // back() on an empty vector is undefined, hence the assertion before it.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, seen.back().total);
    EXPECT_GT(seen.back().total, kWeights);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].done, seen[i - 1].done);

    // Without this flag the token check below would also pass if the file host had never been
    // contacted.
    bool files_host_asked = false;
    for (const auto& q : fx.hub.requests()) {
        if (q.server == "hub") {
            EXPECT_EQ(q.authorization, "Bearer hf_secret_token_123") << q.path;
        }
        if (q.server == "files") {
            files_host_asked = true;
            EXPECT_EQ(q.authorization, "") << "the token went to the file host";
        }
    }
    EXPECT_TRUE(files_host_asked);

    // Already there: nothing is asked of the hub.
    const size_t asked = fx.hub.requests().size();
    EXPECT_EQ(download_model(kRepo, o).outcome, DownloadOutcome::already_there);
    EXPECT_EQ(fx.hub.requests().size(), asked);
}

TEST(ModelStore, ACutConnectionResumesWithARange) {
    Fixture fx;
    HubFaults f;
    f.cuts = 1;
    // The cut comes after 1,572,864 bytes. The size of the part, the bytes sent on resuming and
    // the start of the range are all checked against this number.
    f.cut_after = kWeights / 2;
    fx.hub.set_faults(f);
    auto o = fx.options();
    // With retries left, the call could mend the cut by itself and no error would reach the test.
    o.retries = 0;
    // No retries: the cut is reported, the partial download kept and not taken for a model.
    std::string what;
    EXPECT_EQ(fault_of([&] { download_model(kRepo, o); }, &what), DownloadFault::connection);
    EXPECT_NE(what.find("resumes"), std::string::npos) << what;
    ASSERT_TRUE(fs::exists(fx.part()));
    EXPECT_EQ(fs::file_size(fx.part()), kWeights / 2);
    EXPECT_FALSE(model_present(kRepo, o.env));

    const uint64_t before = fx.hub.bytes_sent();
    const DownloadResult r = download_model(kRepo, fx.options());
    EXPECT_EQ(r.outcome, DownloadOutcome::downloaded);
    // Only the second half may travel: a restart from zero would send 3,145,728 bytes instead of
    // 1,572,864.
    EXPECT_EQ(fx.hub.bytes_sent() - before, kWeights - kWeights / 2);
    // Overwritten by each request to the file host, so it ends up holding the range of the latest
    // one, "bytes=1572864-".
    std::string last_range;
    for (const auto& q : fx.hub.requests())
        if (q.server == "files") last_range = q.range;
    EXPECT_EQ(last_range, "bytes=" + std::to_string(kWeights / 2) + "-");
    EXPECT_EQ(test::read_file(r.snapshot / "model.safetensors"), fx.weights());
    EXPECT_FALSE(fs::exists(fx.part()));

    // Within one call: cuts and 5xx answers are retried.
    Fixture fx2;
    // f still carries cut_after from above. A fresh fixture is used so that nothing already in the
    // first cache can help.
    f.cuts = 2;
    f.server_errors = 2;
    fx2.hub.set_faults(f);
    EXPECT_EQ(download_model(kRepo, fx2.options()).outcome, DownloadOutcome::downloaded);
    EXPECT_EQ(test::read_file(find_model(kRepo, fx2.options().env).weights), fx2.weights());
}

TEST(ModelStore, CancelReturnsPromptlyAndKeepsThePart) {
    Fixture fx;
    HubFaults f;
    // The transfer must still be running when stop is raised; a finished one would report
    // `downloaded`.
    f.trickle_bytes = 4096;
    fx.hub.set_faults(f);
    std::atomic<bool> stop{false};
    auto o = fx.options();
    o.stop = &stop;
    // Atomic because the callback writes it during the download while this thread polls it.
    std::atomic<uint64_t> done{0};
    o.progress_interval = std::chrono::milliseconds(0);
    o.progress = [&](const DownloadProgress& p) { done = p.done; };
    DownloadResult r;
    std::chrono::steady_clock::time_point raised;
    // r is written by this thread and read only after join, so it needs no lock. The stop waits
    // until more than 100,000 bytes are reported, so the download is well under way.
    std::thread t([&] { r = download_model(kRepo, o); });
    while (done < 100'000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    raised = std::chrono::steady_clock::now();
    stop = true;
    t.join();
    // The limit is far below the read timeout of 5000 ms, so a cancel that merely waited for a
    // read to time out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::milliseconds(1000));
    EXPECT_EQ(r.outcome, DownloadOutcome::cancelled);
    ASSERT_TRUE(fs::exists(fx.part()));
    EXPECT_GT(fs::file_size(fx.part()), 0u);
    EXPECT_FALSE(model_present(kRepo, o.env));

    fx.hub.set_faults({});
    DownloadProgress last;
    auto resumed = fx.options();
    resumed.progress = [&](const DownloadProgress& p) { last = p; };
    EXPECT_EQ(download_model(kRepo, resumed).outcome, DownloadOutcome::downloaded);
    EXPECT_TRUE(model_present(kRepo, o.env));
    // The files fetched before the stop count as done.
    EXPECT_EQ(last.done, last.total);
}

TEST(ModelStore, EachFaultIsASentenceAndLeavesNoModel) {
    struct Case {
        // Labels the case in gtest's output, but two labels also steer the loop: "bad name" and
        // "unknown to the hub" choose which model is asked for. Renaming either means changing the
        // comparison as well.
        const char* what;
        HubFaults faults;
        // Laid over the fixture's variables, so an entry such as HF_ENDPOINT replaces the loopback
        // one.
        std::map<std::string, std::string> env;
        DownloadFault fault;
        const char* says;
    };
    // Starts from default faults and lets the lambda set a field, so that each row can state its
    // fault inline.
    auto faults = [](auto set) {
        HubFaults f;
        set(f);
        return f;
    };
    // A 502 for everything is reported as `connection`, while a redirect that is refused is
    // reported as `service`. The ftp row points at the loopback address, so its scheme alone must
    // be enough to refuse it.
    const std::vector<Case> cases = {
        {"gated", faults([](HubFaults& f) { f.token = "hf_right"; }), {}, DownloadFault::refused, "HF_TOKEN"},
        {"wrong token", faults([](HubFaults& f) { f.token = "hf_right"; }), {{"HF_TOKEN", "hf_wrong_one"}},
         DownloadFault::refused, "gated or private"},
        {"unknown name", faults([](HubFaults& f) { f.status_for_all = 404; }), {}, DownloadFault::not_found,
         "no model named openai/whisper-test"},
        {"unknown to the hub", {}, {}, DownloadFault::not_found, "no model named openai/whisper-other"},
        {"service down", faults([](HubFaults& f) { f.status_for_all = 502; }), {}, DownloadFault::connection,
         "check the network"},
        {"damaged", faults([](HubFaults& f) { f.damage = true; }), {}, DownloadFault::mismatch, "SHA-256"},
        {"plain http elsewhere", faults([](HubFaults& f) { f.redirect_to = "http://files.example.com"; }), {},
         DownloadFault::service, "not HTTPS"},
        {"another scheme", faults([](HubFaults& f) { f.redirect_to = "ftp://127.0.0.1"; }), {},
         DownloadFault::service, "not HTTPS"},
        {"offline", {}, {{"HF_HUB_OFFLINE", "1"}}, DownloadFault::offline, "HF_HUB_OFFLINE"},
        {"http endpoint elsewhere", {}, {{"HF_ENDPOINT", "http://hub.example.com"}}, DownloadFault::endpoint,
         "HF_ENDPOINT"},
        {"bad name", {}, {}, DownloadFault::name, "ORG/NAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cache and hub for each case, so that no part or logged request carries over from
        // the one before.
        Fixture fx;
        fx.hub.set_faults(c.faults);
        for (const auto& [k, v] : c.env) fx.vars[k] = v;
        std::string what;
        // The stand-in answers 401 with X-Error-Code RepoNotFound for a name it does not hold.
        const std::string name = std::string(c.what) == "bad name"             ? "whisper-test"
                                 : std::string(c.what) == "unknown to the hub" ? "openai/whisper-other"
                                                                               : kRepo;
        EXPECT_EQ(fault_of([&] { download_model(name, fx.options()); }, &what), c.fault);
        EXPECT_NE(what.find(c.says), std::string::npos) << what;
        // The search is case-sensitive: a sentence may name HF_TOKEN but may not contain the start
        // of a token's value.
        EXPECT_EQ(what.find("hf_"), std::string::npos) << "the token is shown: " << what;
        EXPECT_FALSE(model_present(kRepo, fx.options().env));
        // Unlike a part kept after a cut, damaged bytes must go: resuming would only append to
        // them and the SHA-256 could never match.
        EXPECT_FALSE(fs::exists(fx.part())) << "a damaged or refused part is left";
        for (const auto& q : fx.hub.requests())
            EXPECT_NE(q.server + q.path, "files/") << "a refused redirect was followed";
    }
}

TEST(ModelStore, ACacheThatCannotBeWrittenIsASentence) {
    Fixture fx;
    // A regular file stands where a parent folder is needed. Creating folders below it fails even
    // for root, which permission bits would not ensure.
    test::write_file(fx.home.path() / "afile", "x");
    fx.vars["HF_HUB_CACHE"] = (fx.home.path() / "afile" / "hub").string();
    std::string what;
    EXPECT_EQ(fault_of([&] { download_model(kRepo, fx.options()); }, &what), DownloadFault::not_writable);
    EXPECT_NE(what.find("HF_HUB_CACHE"), std::string::npos) << what;
}

TEST(ModelStore, RemoveTakesTheModelAndItsPartsAway) {
    Fixture fx;
    const auto o = fx.options();
    download_model(kRepo, o);
    // More than the weights alone, since the small files count as well.
    EXPECT_GT(model_bytes_on_disk(kRepo, o.env), kWeights);
    remove_model(kRepo, o.env);
    EXPECT_FALSE(fs::exists(fx.repo()));
    EXPECT_FALSE(model_present(kRepo, o.env));
    // A model that is gone counts as zero bytes and is not an error.
    EXPECT_EQ(model_bytes_on_disk(kRepo, o.env), 0u);
}

}  // namespace
}  // namespace zuvo::whisper
