#include "dictation/events.h"

#include "dictation/usage_message.h"

namespace zuvo {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<std::string> log_line(const DictationEvent& event) {
    return std::visit(Overloaded{
                          [](const MessageEvent& m) -> std::optional<std::string> { return m.text; },
                          [](const PhraseEvent& p) -> std::optional<std::string> { return "Recognized: " + p.text; },
                          [](const UsageEvent& u) -> std::optional<std::string> {
                              return usage_statistics_message(u.stats);
                          },
                          [](const ListeningEndedEvent&) -> std::optional<std::string> { return std::nullopt; },
                          [](const HeldListeningEvent&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      event);
}

DictationEvents log_lines_to(LogCallback log) {
    return [log = std::move(log)](const DictationEvent& event) {
        if (!log) return;
        if (auto line = log_line(event)) log(*line);
    };
}

}  // namespace zuvo
