/*
 * Lets a test drive the recognizer from engine event to typed keys. A test takes parts(), changes
 * what it needs, builds with make(), sends events through the emit functions and then looks at the
 * messages, sleeps and keyboard calls collected. Callbacks can run on the recognizer's threads, so
 * the messages, the sleeps and the clock are shared under one mutex.
 */
#pragma once
// A SpeechRecognizer on the scripted engine, fake keyboard and clipboard, a fake process table
// and a real store in a temporary folder.
#include <gtest/gtest.h>

#include <mutex>

#include "dictation/speech_recognizer.h"
#include "platform/fake.h"
#include "scripted_engine.h"
#include "test_util.h"

namespace zuvo::test {

class RecognizerTest : public ::testing::Test {
protected:
    RecognizerTest() {
        init_test_logging(dir.path());
        // With xdotool missing, the open applications come from wmctrl alone: "Navigator" and
        // "xterm".
        runner->answers["which xdotool"] = {1, false, "", ""};
        runner->answers["which wmctrl"] = {0, false, "/usr/bin/wmctrl\n", ""};
        runner->answers["wmctrl -x -l"] = {0, false, "0x01  0 xterm.XTerm  host  ~\n0x02  0 Navigator.Firefox  host  x\n", ""};
        // Built here and not at its declaration, because the tool answers above must be set before
        // the list looks for its tools.
        tracker = std::make_shared<AppTracker>(make_x11_application_list(runner, processes));
        database = std::make_shared<Database>(dir / "zuvo.db");
    }

    RecognizerParts parts() {
        RecognizerParts p;
        p.engine = engine;
        p.keyboard = keyboard;
        p.clipboard = clipboard;
        p.app_tracker = tracker;
        p.database = database;
        p.speech_key.emplace(1, 'k');  // a one-letter key (assigning "k" meets a false GCC 12 warning)
        // Records the wait instead of sitting it out, with the number of keyboard calls made so
        // far, so a test can tell between which calls it fell.
        p.sleep = [this](std::chrono::duration<double> d) {
            std::lock_guard lock(mutex);
            sleeps.push_back(d.count());
            keyboard_calls_at_sleep.push_back(keyboard->calls().size());
        };
        // Time stands still until a test calls advance.
        p.clock = [this] {
            std::lock_guard lock(mutex);
            return now;
        };
        p.retry_wait = std::chrono::milliseconds(0);
        return p;
    }

    SpeechRecognizer& make(RecognizerParts p) {
        // On a second call the new recognizer is built before the assignment destroys the old one,
        // so both exist for a moment.
        recognizer = std::make_unique<SpeechRecognizer>([this](const std::string& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
        }, std::move(p));
        return *recognizer;
    }
    SpeechRecognizer& make() { return make(parts()); }

    // The engine delivers on its own thread and the recognizer only takes the event there: these
    // wait until the recognizer has handled it, typed it and reported it.
    bool emit_recognized(const std::string& text) {
        const bool delivered = engine->emit_recognized(text);
        // Without this wait a test could look at the keyboard or the messages before the event was
        // handled.
        if (recognizer) recognizer->wait_until_handled();
        return delivered;
    }
    bool emit_canceled(const std::string& details = "connection lost", bool lasting = false) {
        const bool delivered = engine->emit_canceled(details, lasting);
        if (recognizer) recognizer->wait_until_handled();
        return delivered;
    }

    std::vector<std::string> take_messages() {
        std::lock_guard lock(mutex);
        auto m = std::move(messages);
        // A moved-from vector has no guaranteed content; clearing it makes sure the next call
        // starts empty.
        messages.clear();
        return m;
    }
    std::vector<std::string> all_messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
    void advance(std::chrono::seconds s) {
        std::lock_guard lock(mutex);
        now += s;
    }

    // Declared first and so destroyed last, after the database that lives in the folder.
    TempDir dir;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeProcessList> processes = std::make_shared<FakeProcessList>();
    std::shared_ptr<AppTracker> tracker;
    std::shared_ptr<Database> database;

    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<double> sleeps;
    std::vector<size_t> keyboard_calls_at_sleep;
    TimePoint now = std::chrono::system_clock::from_time_t(1'700'000'000);
    // Declared last and so destroyed first: until it is gone, its threads may still call back into
    // the mutex and lists above.
    std::unique_ptr<SpeechRecognizer> recognizer;
};

}  // namespace zuvo::test
