#pragma once
// The assistant: the page's questions, with the agenda data the page puts in them, answered by
// the local language model with fixed instructions. The answer grows in the page as it is
// written (`aiPart`) and ends with exactly one `answer` or `aiError`. Requests run at once and
// may finish in any order; those still running when the assistant goes are cancelled. Main
// thread only.

#include <cstdint>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/Executor.h"
#include "platform/LanguageModel.h"

namespace velumo {

class Dispatcher;

class Assistant {
  public:
    static constexpr const char* kInstructions =
        "Eres el asistente de Velumo, una app de productividad. Respondes siempre en español de "
        "España, claro y breve. Usa solo los datos que te den sobre la agenda; si no los tienes, "
        "dilo. No puedes crear ni cambiar nada en la app.";
    // The growing answer goes to the page at most this often.
    static constexpr auto kPartEvery = std::chrono::milliseconds(100);

    struct Deps {
        Executor& executor;
        LanguageModel& model;
        PushChannel& push;
    };
    explicit Assistant(Deps deps) : d_(deps) {}
    void registerOps(Dispatcher& dispatcher);  // aiStatus, ai

    void status();
    void ask(std::string prompt, int64_t rid);
    // Why the assistant cannot be used, for the page; empty when it can.
    static std::string why(ModelAvailability availability);

  private:
    Deps d_;
    InFlight inFlight_;  // last: the model's requests are cancelled first
};

}  // namespace velumo
