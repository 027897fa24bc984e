/*
 * Turns the page's two assistant ops into calls on the language model and pushes the results back
 * over the push channel. Both calls return before the model has to be done: their callbacks do the
 * pushing, and the handles go into inFlight_ because those callbacks capture `this`. Pushes for a
 * question carry its rid, which ties them to it when several run at once.
 */
#include "assistant/Assistant.h"

#include <memory>
#include <optional>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"

namespace velumo {

namespace bj = boost::json;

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
        case ModelAvailability::modelMissing:
            return "El servidor de IA local no tiene el modelo elegido en Ajustes › Asistente. "
                   "Descárgalo en el servidor o elige otro.";
        case ModelAvailability::noModel:
            return "El servidor de IA local no tiene ningún modelo. Descarga uno en el servidor.";
        case ModelAvailability::serverFailed:
            return "El servidor de IA local ha dado un error. Prueba dentro de un rato o "
                   "reinícialo.";
        // Leaves the switch for the shared return below, which also catches a value outside the
        // enumerators; with no default, compilers can warn about an unhandled new one.
        case ModelAvailability::unsupported:
            break;
    }
    return "Este equipo no puede usar la IA local.";
}

void Assistant::status() {
    VELUMO_ASSERT_MAIN(d_.executor);
    inFlight_.add(d_.model.availability([this](ModelAvailability a) {
        // `why` is empty exactly when `ok` is true.
        d_.push.push({{"ai", {{"ok", a == ModelAvailability::available}, {"why", why(a)}}}});
    }));
}

void Assistant::ask(std::string prompt, int64_t rid) {
    VELUMO_ASSERT_MAIN(d_.executor);
    // The growing answer is pushed now and then; the final reply comes after the last part.
    struct Progress {
        std::optional<SteadyTime> last;
        bool done = false;
    };
    // On the heap because both callbacks outlive this call; one per question, so questions don't
    // throttle each other.
    auto progress = std::make_shared<Progress>();
    inFlight_.add(d_.model.respond(
        kInstructions, prompt,
        [this, rid, progress](const std::string& soFar) {
            const SteadyTime now = d_.executor.clock().now();
            // With parts at 0, 40 and 100 ms, the first and third are pushed and the second is
            // dropped, not queued.
            if (progress->done || (progress->last && now - *progress->last < kPartEvery)) return;
            progress->last = now;
            d_.push.push({{"rid", rid}, {"aiPart", soFar}});
        },
        [this, rid, progress](std::optional<std::string> answer) {
            // Set before the reply is pushed, so a late part can't follow it; the reply itself
            // skips the interval check.
            progress->done = true;
            if (answer)
                d_.push.push({{"rid", rid}, {"answer", *answer}});
            else
                d_.push.push(
                    {{"rid", rid},
                     {"aiError", "No he podido responder. Prueba con una pregunta más corta."}});
        }));
}

}  // namespace velumo
