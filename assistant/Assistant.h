#pragma once
// The assistant: the page's questions, with the agenda data the page puts in them, answered by
// the local language model with fixed instructions. The answer grows in the page as it is
// written (`aiPart`) and ends with exactly one `answer` or `aiError`. Stateless; requests run at
// once and may finish in any order.

#include <memory>
#include <mutex>

#include "bridge/Dispatcher.h"
#include "bridge/PushChannel.h"
#include "platform/Executor.h"
#include "platform/LanguageModel.h"

namespace velumo {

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
    explicit Assistant(Deps deps);
    ~Assistant();
    void registerOps(Dispatcher& dispatcher);  // aiStatus, ai

    void status();
    void ask(std::string prompt, int64_t rid);
    // Why the assistant cannot be used, for the page; empty when it can.
    static std::string why(ModelAvailability availability);

  private:
    // What the model's threads reach: answers that come after the assistant is gone are dropped.
    struct Shared {
        Shared(PushChannel* p, const Clock& c) : push(p), clock(c) {}
        std::mutex mutex;
        PushChannel* push;  // null once the assistant is gone
        const Clock& clock;
    };
    Deps d_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velumo
