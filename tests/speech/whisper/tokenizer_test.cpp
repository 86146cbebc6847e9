/*
 * Checks the tokenizer against ids recorded from a reference, for a multilingual and an
 * English-only model. The parameterized test loads each model twice, from tokenizer.json and from
 * the separate vocabulary files, and holds both to the same expected ids, texts and prompt. The
 * remaining tests cover language lookup, ids outside the vocabulary, and the errors raised for
 * damaged files written to a temporary folder.
 */
#include "speech/whisper/tokenizer.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech/engine.h"
#include "speech/whisper/model_files.h"
#include "test_util.h"
#include "whisper_models.h"

namespace zuvo::whisper {
namespace {

// Ids from the reference tokenizer (make_tokenizer_fixture.py) for the multilingual and the
// English-only vocabularies.
nlohmann::json fixture() {
    std::ifstream in(std::filesystem::path(std::getenv("ZUVO_TEST_SOURCE_DIR")) / "tests/speech/whisper/fixtures/tokenizer_ids.json");
    return nlohmann::json::parse(in);
}

// The parameter is a model name, which serves both to find the model's files and as the key of its
// section in the fixture.
class TokenizerOfModel : public testing::TestWithParam<std::string> {};

TEST_P(TokenizerOfModel, MatchesTheReferenceIds) {
    const auto model = GetParam();
    const auto expected = fixture().at(model);
    const auto files = find_model(model, test::whisper_test_env());
    for (bool from_tokenizer_json : {true, false}) {
        SCOPED_TRACE(from_tokenizer_json ? "tokenizer.json" : "vocab.json + merges.txt + added_tokens.json");
        auto f = files;
        // With this path empty, load has to build the tokenizer from the vocabulary and merges
        // files instead.
        if (!from_tokenizer_json) f.tokenizer_json.clear();
        const Tokenizer tok = Tokenizer::load(f);
        for (const auto& c : expected.at("encode")) {
            const auto text = c.at("text").get<std::string>();
            SCOPED_TRACE(text);
            EXPECT_EQ(tok.encode(text), c.at("ids").get<std::vector<int>>());
            // Encoding must lose nothing: spaces, case and punctuation have to survive the round
            // trip.
            EXPECT_EQ(tok.decode(tok.encode(text)), text);
        }
        for (const auto& c : expected.at("decode"))
            EXPECT_EQ(tok.decode(c.at("ids").get<std::vector<int>>()), c.at("text").get<std::string>());
        for (const auto& [name, id] : expected.at("special").items()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(tok.token_id(name), id.get<int>());
            EXPECT_TRUE(tok.is_special(id.get<int>()));
            // Special tokens have ids but no text, so decoding one gives an empty string.
            EXPECT_EQ(tok.decode({id.get<int>()}), "");
        }
        const auto eot = tok.token_id("<|endoftext|>");
        // Fatal on purpose, because the next line dereferences the optional.
        ASSERT_TRUE(eot);
        EXPECT_TRUE(tok.is_special(*eot));
        // The prompt as generation builds it: <|startofprev|>, then the words after one space.
        const auto& prompt = expected.at("prompt");
        std::vector<int> ids{*tok.token_id("<|startofprev|>")};
        // The space matters: the vocabulary has different tokens for a word with and without one
        // before it, so leaving it out would change the first ids.
        for (int id : tok.encode(" " + prompt.at("text").get<std::string>())) ids.push_back(id);
        EXPECT_EQ(ids, prompt.at("ids").get<std::vector<int>>());
    }
}

// The lambda supplies the test names, since gtest accepts no slashes, hyphens or dots in them.
INSTANTIATE_TEST_SUITE_P(Vocabularies, TokenizerOfModel, testing::Values("openai/whisper-tiny", "openai/whisper-tiny.en"),
                         [](const auto& info) { return info.param == "openai/whisper-tiny" ? "Multilingual" : "English"; });

TEST(Tokenizer, FindsLanguagesByCodeAndSaysWhenItHasNone) {
    const Tokenizer multi = Tokenizer::load(find_model("openai/whisper-tiny", test::whisper_test_env()));
    EXPECT_EQ(multi.language_token("en"), 50259);
    // Region and letter case are ignored, with either separator: "en-US" is looked up as en and
    // "DE_de" as de.
    EXPECT_EQ(multi.language_token("en-US"), 50259);
    EXPECT_EQ(multi.language_token("DE_de"), 50261);
    EXPECT_EQ(multi.language_token("xx"), std::nullopt);
    EXPECT_EQ(multi.language_token(""), std::nullopt);
    EXPECT_EQ(multi.token_id("<|no such token|>"), std::nullopt);
    EXPECT_FALSE(multi.is_special(-1));
    EXPECT_FALSE(multi.is_special(1 << 30));
    // Ids outside the vocabulary, negative or huge, are skipped in decoding and do not throw.
    EXPECT_EQ(multi.decode({-5, 1 << 30}), "");
}

TEST(Tokenizer, RefusesDamagedFilesWithASentenceNamingThem) {
    test::TempDir dir;
    // tokenizer_json stays empty through the loop, so the two files below are the ones read.
    ModelFiles files;
    files.vocab_json = dir / "vocab.json";
    files.merges_txt = dir / "merges.txt";
    struct Case {
        const char* name;
        std::string vocab, merges;
        const char* says;
    };
    // Each case damages one thing, and the last column is a fragment the message must contain. In
    // the final one "ab" has no space, so the line holds one symbol where a merge needs two.
    const std::vector<Case> cases = {
        {"vocabulary not JSON", "{\"a\": 1", "#version: 0.2\na b\n", "vocab.json is damaged"},
        {"vocabulary a list", "[1, 2]", "a b\n", "vocab.json is damaged"},
        {"id a word", R"({"a": "one"})", "a b\n", "an id that is not a number"},
        {"id negative", R"({"a": -1})", "a b\n", "an id that is not a number"},
        {"empty vocabulary", "{}", "a b\n", "its vocabulary is empty"},
        {"merge of one symbol", R"({"a": 0, "b": 1})", "#version: 0.2\nab\n", "merges.txt is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(files.vocab_json, c.vocab);
        test::write_file(files.merges_txt, c.merges);
        try {
            Tokenizer::load(files);
            ADD_FAILURE() << "loaded";
        } catch (const SpeechError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    files.tokenizer_json = dir / "tokenizer.json";
    // This is well-formed JSON with an unsupported model type; here just the exception type is
    // checked, not its words.
    test::write_file(files.tokenizer_json, R"({"model": {"type": "Unigram", "vocab": {}, "merges": []}})");
    EXPECT_THROW(Tokenizer::load(files), SpeechError);
}

}  // namespace
}  // namespace zuvo::whisper
