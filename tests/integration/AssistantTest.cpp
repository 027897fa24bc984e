// The assistant against a stand-in model server on 127.0.0.1 (tests/support/model_server.py):
// the availability cases, the request as sent, the streamed answer and the failures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "assistant/Assistant.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/http/LocalModelServer.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/MemorySettings.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"
#include "tests/support/Pushes.h"
#include "tests/support/ScriptServer.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using testing::runUntil;

// Drives the server script through files in one folder: the test writes "mode" and reads back
// "request.json" and "closed". Changing the mode needs no restart, so one instance serves several
// cases in a row.
class ModelServer {
  public:
    ModelServer()
        : dir([] {
              // mkdtemp writes the final name over the X's, so it needs a writable string. The
              // path copies the result before that string goes.
              std::string t = (fs::temp_directory_path() / "velumo-model-XXXXXX").string();
              return fs::path(::mkdtemp(t.data()));
          }()),
          server_(VELUMO_SOURCE_DIR "/tests/support/model_server.py",
                  {(dir / "mode").string(), (dir / "request.json").string()}) {}
    ~ModelServer() { fs::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the new mode is in the file
    // before the caller makes its next request. Opening it truncates the old mode.
    void mode(const char* m) { std::ofstream(dir / "mode") << m; }
    // Empty until the script has written a request, so a test can also poll it to learn that a
    // question has reached the server.
    std::optional<bj::value> lastRequest() const {
        auto text = readFile(dir / "request.json");
        return text ? json::parse(*text) : std::nullopt;
    }
    // How many connections of chats left hanging the client has closed.
    size_t closed() const {
        // No file yet counts as zero. One newline stands for one closed connection, so a line
        // still being written is not counted.
        const std::string lines = readFile(dir / "closed").value_or("");
        return size_t(std::count(lines.begin(), lines.end(), '\n'));
    }
    std::string endpoint() const {
        return "http://127.0.0.1:" + std::to_string(server_.port) + "/v1";
    }

    // Declared before server_ because members are built in this order: the folder must exist when
    // its paths are handed to the script.
    const fs::path dir;

  private:
    testing::ScriptServer server_;
};

// Joins the assistant to the real HTTP client and a fake page, with no App or web view: what would
// reach the page is read back from page.scripts. Each test gets its own fixture, so no mode,
// setting or recorded request carries over.
class AssistantIntegrationTest : public ::testing::Test {
  protected:
    AssistantIntegrationTest() {
        // The model already exists here, as members are built before this body runs. The endpoint
        // counts because it is looked up later, which also lets tests change it midway.
        settings.set("aiEndpoint", server.endpoint());
        assistant.registerOps(dispatcher);
    }
    // The pushes until one holds `key`.
    std::vector<bj::object> until(const char* key) {
        // Pushes add up over the turns of the loop, so the parts that came before the key are
        // returned too. A batch is kept whole: when back() holds the key, nothing followed it in
        // that batch. If the wait runs out, the result is whatever had come, perhaps nothing.
        std::vector<bj::object> got;
        runUntil([&] {
            for (auto& p : testing::takePushes(page.scripts)) got.push_back(std::move(p));
            for (const auto& p : got)
                if (p.contains(key)) return true;
            return false;
        });
        return got;
    }
    // Asks afresh on each call, so a change of mode or setting made just before shows in the
    // result. Without an answer it gives an empty object, and at() on that throws, which fails the
    // test.
    bj::object status() {
        assistant.status();
        auto got = until("ai");
        return got.empty() ? bj::object{} : got.back().at("ai").as_object();
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // assistant goes before the channel, page and model it uses, and the executor and settings
    // outlive all of those.
    ModelServer server;
    GlibExecutor executor;
    fakes::MemorySettings settings;
    // The program's 180 s would outlast the test's patience; a server that never answers has a
    // short limit of its own below.
    LocalModelServer model{
        executor.main(), settings, {.candidates = {}, .answerLimit = testing::kPatience}};
    fakes::FakeWebView page{{}};
    // Whichever page a push is meant for, it lands in the one fake view.
    PushChannel channel{executor.main(), [this](Page) -> WebView* { return &page; }};
    Assistant assistant{{.executor = executor, .model = model, .push = channel}};
    Dispatcher dispatcher;
};

TEST_F(AssistantIntegrationTest, EachAvailabilityCaseSaysWhatIsSo) {
    EXPECT_EQ(status().at("ok"), true);
    server.mode("loading");
    EXPECT_EQ(status().at("why"), "El modelo se está descargando. Prueba dentro de un rato.");
    server.mode("nomodel");
    EXPECT_EQ(status().at("why"),
              "El servidor de IA local no tiene ningún modelo. Descarga uno en el servidor.");
    server.mode("broken");
    EXPECT_EQ(status().at("why"),
              "El servidor de IA local ha dado un error. Prueba dentro de un rato o reinícialo.");
    // A model the server does not list.
    server.mode("ok");
    // The server is back in its good mode first, so the model's name is the only thing that can
    // make this status fail.
    settings.set("aiModel", "otro-modelo");
    EXPECT_EQ(status(), (bj::object{{"ok", false},
                                    {"why",
                                     "El servidor de IA local no tiene el modelo elegido en "
                                     "Ajustes › Asistente. Descárgalo en el servidor o elige "
                                     "otro."}}));
    // Back to a state that works, and checked, so that the next failure can come only from the
    // endpoint.
    settings.set("aiModel", "velumo-test");
    EXPECT_EQ(status().at("ok"), true);
    settings.set("aiEndpoint", "http://127.0.0.1:1/v1");  // nothing listens there
    EXPECT_EQ(status(), (bj::object{{"ok", false},
                                    {"why",
                                     "Arranca un modelo de IA local (por ejemplo Ollama o "
                                     "llama.cpp) en este equipo."}}));
}

TEST_F(AssistantIntegrationTest, TheAnswerGrowsThenComesWholeAndTheRequestIsAsGiven) {
    // Accents, line breaks and the two spaces at the end are there to show that the prompt is sent
    // untouched: trimming or re-encoding it would break the comparison with messages[1] below.
    const std::string prompt =
        "Hoy es 2026-12-21.\nEventos:\n- lunes: dentista\n\nPregunta: ¿qué tengo?  ";
    assistant.ask(prompt, 7);
    const auto got = until("answer");
    ASSERT_FALSE(got.empty());
    // Comparing the whole object also rules out extra keys; the order of keys does not matter. The
    // rid is the one given to ask, which ties an answer to its question.
    EXPECT_EQ(got.back(), (bj::object{{"rid", 7}, {"answer", "El lunes tienes dentista."}}));
    ASSERT_GE(got.size(), 2u);  // at least one part before
    EXPECT_EQ(got.front().at("rid"), 7);
    EXPECT_TRUE(got.front().contains("aiPart"));

    const auto sent = server.lastRequest();
    ASSERT_TRUE(sent && sent->is_object());
    const auto& o = sent->as_object();
    EXPECT_EQ(o.at("model"), "velumo-test");
    const auto& messages = o.at("messages").as_array();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (bj::object{{"role", "system"}, {"content", Assistant::kInstructions}}));
    EXPECT_EQ(messages[1], (bj::object{{"role", "user"}, {"content", prompt}}));
    // Left out of the request, these stay at whatever the server itself uses.
    for (const char* option : {"temperature", "top_p", "max_tokens", "seed"})
        EXPECT_FALSE(o.contains(option)) << option;

    // Only the last push is compared, so this case does not say whether parts came before the
    // whole answer.
    server.mode("plain");
    assistant.ask("x", 8);
    EXPECT_EQ(until("answer").back(), (bj::object{{"rid", 8}, {"answer", "Respuesta entera"}}));
}

TEST_F(AssistantIntegrationTest,
       AServerErrorAStreamedErrorAndAServerThatNeverAnswersGiveTheErrorText) {
    // All three failures end in this same text. Each question has its own rid, so a late push from
    // one cannot pass for the result of the next.
    const std::string error = "No he podido responder. Prueba con una pregunta más corta.";
    server.mode("error");
    assistant.ask("x", 1);
    EXPECT_EQ(until("aiError").back(), (bj::object{{"rid", 1}, {"aiError", error}}));
    // An error inside a stream that began well.
    server.mode("streamerror");
    assistant.ask("x", 3);
    EXPECT_EQ(until("aiError").back(), (bj::object{{"rid", 3}, {"aiError", error}}));
    server.mode("hang");
    // A short limit stands in for the program's 180 s.
    LocalModelServer hasty{
        executor.main(), settings, {.candidates = {}, .answerLimit = std::chrono::seconds(3)}};
    // Pushes through the fixture's channel, so until() sees its messages as well. It is declared
    // after hasty and therefore goes first, while its model still exists.
    Assistant waiting{{.executor = executor, .model = hasty, .push = channel}};
    waiting.ask("x", 2);
    EXPECT_EQ(until("aiError").back(), (bj::object{{"rid", 2}, {"aiError", error}}));
}

TEST_F(AssistantIntegrationTest, AnAssistantThatGoesMidAnswerEndsTheTransferAndSaysNothing) {
    // A limit far beyond the test: only the cancel can end this transfer.
    auto patient = std::make_unique<LocalModelServer>(
        executor.main(), settings,
        LocalModelServer::Options{.candidates = {}, .answerLimit = std::chrono::hours(1)});
    auto asking = std::make_unique<Assistant>(
        Assistant::Deps{.executor = executor, .model = *patient, .push = channel});
    server.mode("hang");
    asking->ask("x", 1);
    // The question must have reached the server before the assistant goes; otherwise there might
    // be no open connection whose closing could be counted.
    ASSERT_TRUE(runUntil([&] { return server.lastRequest().has_value(); }));
    asking.reset();
    EXPECT_TRUE(runUntil([&] { return server.closed() == 1; }));
    patient.reset();  // its thread has ended: nothing more can be posted
    // Runs everything already queued on the main loop without blocking, until nothing is left. A
    // push posted before the model ended would be delivered here and seen by the check below.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(testing::takePushes(page.scripts).empty());
}

TEST(AssistantPage, AQuestionInTheAsistenteSectionIsAnsweredAsItIsWritten) {
    ModelServer server;
    // Read by the model alone: the App keeps the settings of its fakes, as the lambda below
    // replaces nothing but the model.
    fakes::MemorySettings modelSettings;
    modelSettings.set("aiEndpoint", server.endpoint());
    GlibExecutor executor;
    LocalModelServer model{executor.main(), modelSettings};
    testing::AppPage ui(executor, [&](Platform& p) { p.model = model; });
    ASSERT_TRUE(ui.waitReady());
    ui.evaluate("document.querySelector('[data-view=asistente]').click(), 'ok'");
    // The button is enabled once the host has said that the model can be used, so the form is not
    // sent before that.
    ASSERT_TRUE(runUntil([&] {
        return ui.evaluate("String(document.getElementById('ai-ask').disabled)") == "false";
    }));
    // requestSubmit fires the form's submit event, as a click would, whereas submit() would skip
    // the page's handler. The closing 'ok' gives evaluate a plain string as its result.
    ui.evaluate(
        "document.getElementById('ai-question').value = '¿Qué tengo el lunes?';"
        "document.getElementById('ai-form').requestSubmit(), 'ok'");
    // The answer shows as it grows, then whole.
    ASSERT_TRUE(
        runUntil([&] { return ui.text("ai-answers").find("El lunes") != std::string::npos; }));
    ASSERT_TRUE(runUntil([&] {
        return ui.text("ai-answers").find("El lunes tienes dentista.") != std::string::npos;
    })) << ui.text("ai-answers");
    // The page wrote the prompt: the agenda, then the question.
    const auto sent = server.lastRequest();
    // Index 1 is the user's message; index 0 holds the instructions.
    ASSERT_TRUE(sent && sent->is_object());
    const std::string prompt(sent->at("messages").as_array()[1].at("content").as_string());
    EXPECT_NE(prompt.find("Eventos próximos:"), std::string::npos) << prompt;
    EXPECT_TRUE(prompt.ends_with("Pregunta: ¿Qué tengo el lunes?")) << prompt;

    // No server: the section says why and cannot be used.
    modelSettings.set("aiEndpoint", "http://127.0.0.1:1/v1");
    // Leaving the section and coming back makes the page ask for the status again, which is how it
    // notices the new endpoint.
    ui.evaluate(
        "document.querySelector('[data-view=agenda]').click(), "
        "document.querySelector('[data-view=asistente]').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] {
        return ui.text("ai-why").find("Arranca un modelo de IA local") != std::string::npos;
    }));
    EXPECT_EQ(ui.evaluate("String(document.getElementById('ai-ask').disabled)"), "true");
}

// The agenda as the page writes it for the model: in order, each event with its start and end,
// one of several days as its span; what ended before today is left out.
TEST(AssistantPage, TheAgendaGoesInOrderWithStartsEndsAndSpans) {
    GlibExecutor executor;
    fakes::FakeCalendarStore calendar{executor.main()};
    // The local day n days from today, as the prompt names it ("lunes 2026-12-21").
    const auto day = [](int n) {
        // Starts on Sunday because tm_wday counts from 0 for Sunday.
        static const char* const kDays[] = {"domingo", "lunes",   "martes", "miércoles",
                                            "jueves",  "viernes", "sábado"};
        const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                            std::chrono::hours(24 * n));
        std::tm tm{};
        localtime_r(&t, &tm);
        char iso[16];
        std::strftime(iso, sizeof iso, "%Y-%m-%d", &tm);
        return std::pair<std::string, std::string>{iso, std::string(kDays[tm.tm_wday]) + " " + iso};
    };
    // An empty time makes an event of whole days. The length is given in hours and stored in
    // seconds: 1.5 becomes 5400.
    const auto event = [&](const char* title, int in, const char* time, double hours,
                           std::optional<std::string> place = std::nullopt) {
        return EventOccurrence{.uid = title,
                               .title = title,
                               .date = day(in).first,
                               .time = time,
                               .seconds = hours * 3600,
                               .location = std::move(place),
                               .calendar = 0};
    };
    // In the store's order, which is not the day's.
    calendar.state.events = {
        event("Viaje a Lisboa", 2, "", 72),
        event("Dentista", 1, "09:30", 1.5, "Calle Mayor 5"),
        event("Clase de inglés", 0, "22:00", 2),
        event("Desayuno de ayer", -1, "08:00", 1),
        event("Congreso", -1, "10:00", 72),
    };
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    // The events reach the page some time after it is ready; a prompt built earlier would lack
    // them.
    ASSERT_TRUE(runUntil([&] { return ui.evaluate("String(agenda.events.length)") == "5"; }));
    const std::string prompt = ui.evaluate("agendaForPrompt()");
    const std::string events = prompt.substr(0, prompt.find("Horario de trabajo:"));
    // Skips the first line, which holds the current time and is checked apart. The congress began
    // yesterday at 10:00 and lasts 72 hours, so it ends on day 2 at 10:00. The class runs 22:00
    // plus 2 hours and, though it ends at midnight, is written as one day's event. The trip's 72
    // hours cover days 2, 3 and 4, and the last day named is day 4. Yesterday's breakfast ended at
    // 09:00 and is missing.
    EXPECT_EQ(events.substr(events.find('\n') + 1),
              "Eventos próximos:\n"
              "- del " +
                  day(-1).second + " a las 10:00 al " + day(2).second +
                  " a las 10:00: Congreso\n"
                  "- " +
                  day(0).second +
                  " de 22:00 a 00:00: Clase de inglés\n"
                  "- " +
                  day(1).second +
                  " de 09:30 a 11:00: Dentista (Calle Mayor 5)\n"
                  "- del " +
                  day(2).second + " al " + day(4).second + ", todo el día: Viaje a Lisboa\n");
    EXPECT_TRUE(prompt.starts_with("Hoy es " + day(0).second + ", son las ")) << prompt;
    // Then the week's busy and free time, a line a day: the congress takes all of tomorrow,
    // and the trip, all day, leaves its hours free.
    EXPECT_NE(prompt.find("- " + day(1).second + ": ocupado de 00:00 a 24:00; libre nada\n"),
              std::string::npos)
        << prompt;
    // Day 3 comes after the congress has ended and has only the trip, so the full 09:00 to 18:00
    // is free.
    EXPECT_NE(prompt.find("- " + day(3).second +
                          ": ocupado nada; libre de 09:00 a 18:00; todo el día: Viaje a Lisboa\n"),
              std::string::npos)
        << prompt;
}

}  // namespace
}  // namespace velumo
