/*
 * Checks how recognized text is shaped before it is typed, and how the user's words file that
 * steers this is read. Parsed words supply replacements and a vocabulary hint; shape_phrase
 * combines replacements, spoken punctuation and sentence case; phrase_separator and
 * phrase_key_actions then decide on spaces and keys. Most tests are tables of input and expected
 * output, and a failure prints the input of its row.
 */
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>

#include "dictation/phrase_text.h"
#include "test_util.h"

namespace zuvo::test {
namespace {

using ::testing::ElementsAre;

// Passing null for the problems is allowed; bad lines are then skipped without a report.
UserWords words_of(const std::string& text) { return parse_user_words(text, nullptr); }

TEST(UserWordsFile, ReplacementsVocabularyAndBadLinesByNumber) {
    std::vector<std::string> problems;
    const auto w = parse_user_words("# my words\n"
                                    "zoo vo => Zuvo\r\n"
                                    "gee mail=>Gmail\n"
                                    "\n"
                                    "Kestova\n"
                                    " => nothing spoken\n"
                                    "nothing written =>\n"
                                    "a => b => c\n"
                                    "Ødegaard, Nakamura\n"
                                    "Kestova\n"
                                    "tab\x01here\n"
                                    "last line without end",
                                    &problems);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(w.replacements.size(), 2u);
    EXPECT_THAT(w.replacements[0].spoken, ElementsAre("zoo", "vo"));
    EXPECT_EQ(w.replacements[0].written, "Zuvo");
    EXPECT_THAT(w.replacements[1].spoken, ElementsAre("gee", "mail"));
    EXPECT_EQ(w.replacements[1].written, "Gmail");
    // Each name once, in the order of the file.
    EXPECT_THAT(w.vocabulary, ElementsAre("Kestova", "Ødegaard", "Nakamura", "last line without end"));
    // A bad line is skipped on its own: the lines after it are still read, and the problems come
    // in file order.
    EXPECT_THAT(problems, ElementsAre("words.txt line 6 needs words on both sides of => and was skipped",
                                      "words.txt line 7 needs words on both sides of => and was skipped",
                                      "words.txt line 8 has more than one => and was skipped",
                                      "words.txt line 11 holds control characters and was skipped"));
}

TEST(UserWordsFile, AMissingFileIsNoProblemAndAPipeOrAHugeFileIsRefusedUnread) {
    TempDir dir;
    std::vector<std::string> problems;
    EXPECT_TRUE(load_user_words(dir / "words.txt", &problems).vocabulary.empty());
    EXPECT_TRUE(problems.empty());

    // Opening a named pipe for reading blocks until a writer appears, so a loader that opened it
    // would hang this test.
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    load_user_words(dir / "pipe.txt", &problems);  // returns at once: a pipe is never opened
    {
        // The block closes the stream, so that all bytes are on disk before the file's size is
        // looked at.
        std::ofstream big(dir / "big.txt");
        // One byte above the limit, the smallest size that must be refused.
        big << std::string(kMaxUserWordsBytes + 1, 'a');
    }
    load_user_words(dir / "big.txt", &problems);
    // The loader appends to the list: the missing file added nothing, the pipe and the big file
    // one problem each.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_THAT(problems[0], ::testing::HasSubstr("pipe.txt' is not a regular file (it is a named pipe)"));
    EXPECT_THAT(problems[1], ::testing::HasSubstr("big.txt' is larger than 1 MiB"));

    // The temporary stream is closed at the end of this statement, before the file is loaded.
    std::ofstream(dir / "words.txt") << "Zuvo\nzoo vo => Zuvo\n";
    const auto w = load_user_words(dir / "words.txt", &problems);
    EXPECT_THAT(w.vocabulary, ElementsAre("Zuvo"));
    EXPECT_EQ(w.replacements.size(), 1u);
}

TEST(UserWordsFile, TheVocabularyHintIsCommaSeparatedAndBounded) {
    EXPECT_EQ(vocabulary_hint({"Zuvo", "Gmail", "Kestova"}), "Zuvo, Gmail, Kestova");
    EXPECT_EQ(vocabulary_hint({}), "");
    // "abcd, efgh" takes 4 + 2 + 4 = 10 bytes and just fits. A third name would need 16, and it is
    // left out whole rather than cut.
    EXPECT_EQ(vocabulary_hint({"abcd", "efgh", "ijkl"}, 10), "abcd, efgh");
    // Joined in full these would take 1000 * 4 + 999 * 2 = 5998 bytes.
    std::vector<std::string> many(1000, "word");
    EXPECT_LE(vocabulary_hint(many).size(), kMaxVocabularyHint);
}

TEST(PhraseText, ReplacementsMatchWholeWordsIgnoringCase) {
    // "gee" also starts "gee mail", so the table checks that "open gee mail." becomes "Gmail" and
    // not "G mail". "stop" is part of its own replacement: searching the result again would
    // replace it again and again.
    const auto w = words_of(
        "zoo vo => Zuvo\ngee mail => Gmail\ngee => G\nstop => full stop\nénorme => huge\nc plus plus => C++");
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"open zoo vo now", "open Zuvo now"},
        {"Zoo Vo, open gee mail.", "Zuvo, open Gmail."},  // punctuation at the ends stays
        {"zoo, vo", "zoo, vo"},                          // not one run of words
        {"zoovo gees gee", "zoovo gees G"},              // whole words only
        {"ÉNORME success", "huge success"},              // case beyond ASCII
        {"write c plus plus code", "write C++ code"},
        {"stop", "full stop"},  // the result is not searched again
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_replacements(c.in, w.replacements), c.out) << c.in;
}

TEST(PhraseText, SpokenPunctuationAttachesSignsAndMakesLineBreaks) {
    struct Case {
        std::string in, out;
    };
    // A sign takes the place of the space before it, and a line break swallows the spaces on both
    // sides: "Anna comma new line thanks" gives "Anna,", a break and "thanks". Runs of spaces and
    // tabs between ordinary words shrink to one space.
    const std::vector<Case> cases = {
        {"hello comma how are you question mark", "hello, how are you?"},
        {"Dear Anna comma new line thanks for the notes period", "Dear Anna,\nthanks for the notes."},
        {"first new paragraph second", "first\n\nsecond"},
        {"comma and then", ", and then"},                    // nothing before it: the sign starts the phrase
        {"wait question mark exclamation mark", "wait?!"},  // two signs in a row
        {"Note colon buy milk semicolon eggs full stop", "Note: buy milk; eggs."},
        {"Great, exclamation point.", "Great!"},  // the engine's own marks around the word give way
        {"new line", "\n"},
        {"Grüße comma Jürgen", "Grüße, Jürgen"},
        {"plain   words\tstay", "plain words stay"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_spoken_punctuation(c.in), c.out) << c.in;
}

TEST(PhraseText, SentenceCaseOnlyForTextWithNeitherCapitalsNorPunctuation) {
    struct Case {
        std::string recognized;
        // When false, words such as "period" stay words, but sentence case is still applied.
        bool spoken_punctuation;
        std::string out;
    };
    // The second rule yields a punctuation word, which works only if replacements run before
    // spoken punctuation: "full point" becomes "period", then a full stop, and "next" after it
    // gets a capital.
    const auto w = words_of("zoo vo => Zuvo\nfull point => period");
    // Whether the engine gave capitals or punctuation is judged on the recognized text, before any
    // replacement. "ask zoo vo question mark" therefore becomes "Ask Zuvo?", although "Zuvo"
    // brings in a capital of its own.
    const std::vector<Case> cases = {
        {"hello there", true, "Hello there"},
        {"it works period it really does", true, "It works. It really does"},
        {"ask zoo vo question mark", true, "Ask Zuvo?"},
        {"done full point next", true, "Done. Next"},  // a replacement that gives a punctuation word
        {"line one new line line two", true, "Line one\nLine two"},
        {"élan vital", true, "Élan vital"},
        {"Hello there", true, "Hello there"},        // the engine gave capitals: left alone
        {"hello, there", true, "hello, there"},      // the engine gave punctuation: left alone
        {"iPhone sales period", true, "iPhone sales."},
        {"it works period", false, "It works period"},
        {"comma", true, ","},
    };
    for (const auto& c : cases) EXPECT_EQ(shape_phrase(c.recognized, w, c.spoken_punctuation), c.out) << c.recognized;
}

TEST(PhraseText, OneSpaceSeparatesPhrasesExceptWhereNoneBelongs) {
    struct Case {
        std::string phrase;
        // Either flag alone removes the space, whatever the phrase starts with.
        bool start_of_period, after_line_break;
        std::string separator;
    };
    const std::vector<Case> cases = {
        {"after command", false, false, " "},
        {"after command", true, false, ""},  // the first phrase of a listening period
        {"after command", false, true, ""},  // the line before ended with a break
        {", and then", false, false, ""},
        {"?", false, false, ""},
        {"\nnext", false, false, ""},
        {"Grüße", false, false, " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phrase_separator(c.phrase, c.start_of_period, c.after_line_break), c.separator) << c.phrase;
}

}  // namespace
}  // namespace zuvo::test

namespace zuvo {
// Failures show the actions as they read.
void PrintTo(const KeyAction& a, std::ostream* os) {
    // GoogleTest finds PrintTo by argument-dependent lookup, which is why it sits in zuvo and not
    // in zuvo::test. A pause shows its length instead of text, as in "pause 5 ms"; other actions
    // read like "key enter" or "text hello".
    if (a.kind == KeyAction::Kind::Pause) *os << "pause " << a.pause.count() << " ms";
    else *os << (a.kind == KeyAction::Kind::Key ? "key " : "text ") << a.text;
}
}  // namespace zuvo

namespace zuvo::test {
namespace {

TEST(PhraseText, ControlCharactersAreDroppedAndACarriageReturnIsALineBreak) {
    // Only the control character itself goes: an escape sequence leaves its printable rest, so ESC
    // followed by "[2J" gives "[2J". The two-byte forms U+0085 and U+009B are dropped whole, while
    // the no-break space U+00A0 stays. The NUL is added as a one-character string because a
    // literal would end there, and one literal is split so that the digits of "31m" do not join
    // the hex escape.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ok \x1b[2J\x1b[31mRED\x1b]0;TITLE\x07 done", "ok [2J[31mRED]0;TITLE done"},
        {"bs\b\b nul" + std::string(1, '\0') + "end", "bs nulend"},
        {"cr\rover, crlf\r\nline", "cr\nover, crlf\nline"},
        {"tab\tand\nbreak stay", "tab\tand\nbreak stay"},
        {"del\x7f c1 \xc2\x9b" "31m \xc2\x85next", "del c1 31m next"},
        {"Grüße, Привет, 你好 €5 \xc2\xa0nbsp", "Grüße, Привет, 你好 €5 \xc2\xa0nbsp"},
        {"\x01\x02\x03", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(without_control_characters(c.in), c.out) << c.in;
}

TEST(PhraseText, APhraseIsTypedAsWordsSpacesPausesAndEnterKeys) {
    using K = KeyAction;
    // A pause follows a space or Enter only where another word comes after it within the phrase.
    // The leading space of space_first gets none, nor do the two Enter keys that end
    // "one\ntwo\n\n".
    const auto pause = K::wait(kWordPause);
    struct Case {
        std::string phrase;
        bool space_first;
        KeyActions keys;
    } cases[] = {
        {"hello big world", false,
         {K::type("hello"), K::press("space"), pause, K::type("big"), K::press("space"), pause, K::type("world")}},
        {"An illness.", true, {K::press("space"), K::type("An"), K::press("space"), pause, K::type("illness.")}},
        {"one\ntwo\n\n", false, {K::type("one"), K::press("enter"), pause, K::type("two"), K::press("enter"),
                                  K::press("enter")}},
        {"\n", false, {K::press("enter")}},
        {"-k --help", true, {K::press("space"), K::type("-k"), K::press("space"), pause, K::type("--help")}},
    };
    // The lists are compared whole, so an extra pause or a changed order fails as well as a wrong
    // key.
    for (const auto& c : cases) EXPECT_EQ(phrase_key_actions(c.phrase, c.space_first), c.keys) << c.phrase;
}

}  // namespace
}  // namespace zuvo::test
