// zuvo-dictate on the scripted engine: it "hears" the phrases of ZUVO_TEST_SCRIPT, separated by
// '|', right after listening starts; an entry "!cancel:details" is a cancellation instead.
#include <cstdlib>
#include <sstream>

#include "app/dictate.h"
#include "scripted_engine.h"

int main(int argc, char** argv) {
    zuvo::DictateOptions options;
    options.engine = [] {
        auto engine = std::make_shared<zuvo::test::ScriptedEngine>("offline speech", false);
        std::vector<zuvo::test::ScriptedEvent> script;
        const char* text = std::getenv("ZUVO_TEST_SCRIPT");
        std::istringstream in(text ? text : "");
        const std::string cancel = "!cancel:";
        for (std::string phrase; std::getline(in, phrase, '|');) {
            if (phrase.rfind(cancel, 0) == 0)
                script.push_back({zuvo::test::ScriptedEvent::Canceled, phrase.substr(cancel.size())});
            else
                script.push_back({zuvo::test::ScriptedEvent::Recognized, phrase});
        }
        engine->set_script(std::move(script));
        return engine;
    };
    return zuvo::run_dictate(argc, argv, options);
}
