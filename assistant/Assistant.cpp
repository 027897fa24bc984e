#include "assistant/Assistant.h"

#include "bridge/ReadField.h"

namespace velumo {

namespace bj = boost::json;

Assistant::Assistant(Deps deps)
    : d_(deps), shared_(std::make_shared<Shared>(&deps.push, deps.executor.clock())) {}

Assistant::~Assistant() {
    std::lock_guard lock(shared_->mutex);
    shared_->push = nullptr;
}

void Assistant::registerOps(Dispatcher& d) {
    d.addMainOp("aiStatus", [this](const bj::object&) { status(); });
    d.addMainOp("ai", [this](const bj::object& b) {
        ask(readField<std::string>(b, "prompt", ""), readField<int64_t>(b, "rid", 0));
    });
}

std::string Assistant::why(ModelAvailability a) {
    switch (a) {
        case ModelAvailability::available:
            return "";
        case ModelAvailability::notEnabled:
            return "Arranca un modelo de IA local (por ejemplo Ollama o llama.cpp) en este equipo.";
        case ModelAvailability::notReady:
            return "El modelo se está descargando. Prueba dentro de un rato.";
        case ModelAvailability::unsupported:
            break;
    }
    return "Este equipo no puede usar la IA local.";
}

void Assistant::status() {
    d_.model.availability([shared = shared_](ModelAvailability a) {
        std::lock_guard lock(shared->mutex);
        if (shared->push)
            shared->push->push(
                {{"ai", {{"ok", a == ModelAvailability::available}, {"why", why(a)}}}});
    });
}

void Assistant::ask(std::string prompt, int64_t rid) {
    // The growing answer is pushed now and then; the final reply comes after the last part.
    struct Progress {
        std::optional<SteadyTime> last;
        bool done = false;
    };
    auto progress = std::make_shared<Progress>();
    d_.model.respond(
        kInstructions, prompt,
        [shared = shared_, rid, progress](const std::string& soFar) {
            std::lock_guard lock(shared->mutex);
            const SteadyTime now = shared->clock.now();
            if (!shared->push || progress->done ||
                (progress->last && now - *progress->last < kPartEvery))
                return;
            progress->last = now;
            shared->push->push({{"rid", rid}, {"aiPart", soFar}});
        },
        [shared = shared_, rid, progress](std::optional<std::string> answer) {
            std::lock_guard lock(shared->mutex);
            progress->done = true;
            if (!shared->push) return;
            if (answer)
                shared->push->push({{"rid", rid}, {"answer", *answer}});
            else
                shared->push->push(
                    {{"rid", rid},
                     {"aiError", "No he podido responder. Prueba con una pregunta más corta."}});
        });
}

}  // namespace velumo
