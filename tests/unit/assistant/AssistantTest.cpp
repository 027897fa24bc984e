/*
 * Checks the assistant's two ops, aiStatus and ai, from the posted message to the object pushed
 * back to the page. The fake model keeps every request, so a test decides when its parts and its
 * final answer arrive, in which order and from which thread. The rest covers the rid that ties
 * answers to questions, the pacing of parts, and what happens when the assistant is destroyed with
 * requests open.
 */
#include "assistant/Assistant.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/support/OpFixture.h"

namespace velumo {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

class AssistantTest : public testing::OpFixture {
  protected:
    // The member below is already built when this body runs, so its ops can be registered here.
    AssistantTest() { assistant.registerOps(dispatcher); }
    Assistant assistant{{.executor = fake.executor, .model = fake.model, .push = channel}};
};

TEST_F(AssistantTest, StatusSaysWhyInTermsOfThisDesktop) {
    // The texts are compared whole, so changing one in the assistant means changing it here. Just
    // the available state is ok, with an empty why.
    const std::pair<ModelAvailability, bj::object> cases[] = {
        {ModelAvailability::available, {{"ok", true}, {"why", ""}}},
        {ModelAvailability::notEnabled,
         {{"ok", false},
          {"why",
           "Arranca un modelo de IA local (por ejemplo Ollama o llama.cpp) en este equipo."}}},
        {ModelAvailability::notReady,
         {{"ok", false}, {"why", "El modelo se está descargando. Prueba dentro de un rato."}}},
        {ModelAvailability::modelMissing,
         {{"ok", false},
          {"why",
           "El servidor de IA local no tiene el modelo elegido en Ajustes › Asistente. "
           "Descárgalo en el servidor o elige otro."}}},
        {ModelAvailability::noModel,
         {{"ok", false},
          {"why", "El servidor de IA local no tiene ningún modelo. Descarga uno en el servidor."}}},
        {ModelAvailability::serverFailed,
         {{"ok", false},
          {"why",
           "El servidor de IA local ha dado un error. Prueba dentro de un rato o reinícialo."}}},
        {ModelAvailability::unsupported,
         {{"ok", false}, {"why", "Este equipo no puede usar la IA local."}}},
    };
    for (const auto& [state, value] : cases) {
        // The state changes between posts, so the assistant has to ask the model again for each
        // aiStatus.
        fake.model.state = state;
        post({{"op", "aiStatus"}});
        EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"ai", value}}}));
    }
}

TEST_F(AssistantTest, OneReplyPerQuestionWithItsRidAndTheAnswerGrowingBefore) {
    // The prompt must reach the model untouched, with its outer spaces and line breaks.
    post({{"op", "ai"}, {"prompt", "  Agenda:\n- lunes\n\nPregunta: ¿qué tengo?  "}, {"rid", 7}});
    post({{"op", "ai"}, {"prompt", ""}});  // no rid: 0; an empty prompt is still asked
    ASSERT_EQ(fake.model.requests.size(), 2u);
    EXPECT_EQ(fake.model.requests[0].instructions, Assistant::kInstructions);
    EXPECT_EQ(fake.model.requests[0].prompt, "  Agenda:\n- lunes\n\nPregunta: ¿qué tengo?  ");
    EXPECT_EQ(fake.model.requests[1].prompt, "");

    // Parts come at most every 100 ms; the final reply after them, once.
    auto& first = fake.model.requests[0];
    // Each part carries the whole text so far, so skipping one loses nothing. "El" goes out at 0
    // ms, "El lunes" is held back, and the part at 100 ms covers both.
    first.partial("El");
    first.partial("El lunes");  // too soon: left for the next one
    fake.executor.advance(100ms);
    first.partial("El lunes tienes");
    first.done(std::string("El lunes tienes dentista."));
    first.partial("tarde");  // after the end: nothing
    // No answer from the model becomes an aiError, still with the question's rid, here 0.
    fake.model.requests[1].done(std::nullopt);
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{
                  {{"rid", 7}, {"aiPart", "El"}},
                  {{"rid", 7}, {"aiPart", "El lunes tienes"}},
                  {{"rid", 7}, {"answer", "El lunes tienes dentista."}},
                  {{"rid", 0},
                   {"aiError", "No he podido responder. Prueba con una pregunta más corta."}}}));
}

TEST_F(AssistantTest, RequestsAnswerInAnyOrder) {
    post({{"op", "ai"}, {"prompt", "a"}, {"rid", 1}});
    post({{"op", "ai"}, {"prompt", "b"}, {"rid", 2}});
    fake.model.requests[1].done(std::string("dos"));
    fake.model.requests[0].done(std::string("uno"));
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"rid", 2}, {"answer", "dos"}},
                                                 {{"rid", 1}, {"answer", "uno"}}}));
    // A request that ended normally must not look cancelled.
    EXPECT_FALSE(fake.model.requests[0].request.cancelled());
}

TEST_F(AssistantTest, TheAssistantGoingCancelsItsRequestsAndDropsTheirAnswers) {
    // Held by pointer so that it can be destroyed halfway through the test, while the fake model
    // still has its requests.
    auto gone = std::make_unique<Assistant>(
        Assistant::Deps{.executor = fake.executor, .model = fake.model, .push = channel});
    gone->ask("c", 3);
    gone->ask("d", 4);
    gone->status();  // answered at once, but not yet delivered
    auto& c = fake.model.requests.at(0);
    auto& d = fake.model.requests.at(1);
    c.partial("ya casi");  // on its way to the main queue when the assistant goes
    EXPECT_FALSE(c.request.cancelled());
    // Destroying the assistant must cancel both requests and also drop the status and the part
    // that were already waiting for delivery.
    gone.reset();
    EXPECT_TRUE(c.request.cancelled());
    EXPECT_TRUE(d.request.cancelled());
    // Answers that finish after it: from the model's own thread, as a real one would.
    std::thread([&] {
        // The callbacks outlive the assistant, so calling them now must neither touch it nor push
        // anything.
        c.done(std::string("tarde"));
        d.partial("tarde");
        d.done(std::nullopt);
    }).join();
    EXPECT_TRUE(pushes().empty());
}

}  // namespace
}  // namespace velumo
