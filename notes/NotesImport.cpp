/*
 * Runs the notes program in the background and turns what it prints into one push to the page.
 * noteFolders and notes build the arguments, run starts the program, and answer makes either the
 * result under its key or a `notesError` text. Notices from the error output travel only beside a
 * usable result.
 */
#include "notes/NotesImport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/Json.h"

namespace velumo {

namespace bj = boost::json;

namespace {

constexpr const char* kRefused =
    "Sin permiso. Velumo no tiene acceso a tus notas: revisa los permisos de la carpeta de "
    "notas.";
constexpr const char* kFailed = "No he podido leer Notas. Abre la app Notas y prueba otra vez.";
// Marks a line of the error output as a notice; the rest of that line is JSON.
constexpr std::string_view kUnreadable = "velumo-notas: ilegibles ";

}  // namespace

void NotesImport::registerOps(Dispatcher& d) {
    d.addMainOp("noteFolders", [this](const bj::object&) { noteFolders(); });
    d.addMainOp("notes", [this](const bj::object& b) {
        // Folder ids: all of them strings, or none.
        notes(readField<ArrayOfStrings>(b, "folders", {}), readField<double>(b, "since", 0));
    });
}

std::string NotesImport::sinceText(double seconds) {
    // Infinity and NaN would print as words, so they become 0 and give "0.0".
    if (!std::isfinite(seconds)) seconds = 0;
    // As a double prints in the page's platform: plain digits from 1e-4 up to 2^53, else with an
    // exponent.
    const double magnitude = std::fabs(seconds);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    char buf[400];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, seconds,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buf, ec == std::errc() ? end : buf);
    // 1700000000 prints without a point and becomes "1700000000.0"; 1e+20 has its exponent and is
    // left as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

bj::array NotesImport::unreadable(std::string_view errorText) {
    bj::array out;
    while (!errorText.empty()) {
        const size_t end = std::min(errorText.find('\n'), errorText.size());
        std::string_view line = errorText.substr(0, end);
        // The last line may lack its newline; end + 1 would then pass the end of the text, which
        // remove_prefix does not allow.
        errorText.remove_prefix(std::min(end + 1, errorText.size()));
        if (!line.starts_with(kUnreadable)) continue;
        line.remove_prefix(kUnreadable.size());
        const auto notice = json::parse(line);
        if (!notice || !notice->is_object()) continue;
        const auto& o = notice->as_object();
        const auto* place = o.if_contains("place");
        const auto* count = o.if_contains("count");
        // Lines that are not well formed, or whose count is zero or less, are skipped without
        // affecting the others.
        if (place && place->is_string() && count && count->is_number() &&
            count->to_number<double>() > 0)
            out.push_back({{"place", place->as_string()}, {"count", *count}});
    }
    return out;
}

bj::object NotesImport::answer(const ScriptResult& result, const char* key) {
    // Only an array or object counts as a result. Missing output, broken JSON or a bare value such
    // as 5 falls through to the error.
    if (result.output)
        if (auto value = json::parse(*result.output);
            value && (value->is_array() || value->is_object())) {
            bj::object out{{key, std::move(*value)}};
            if (auto notices = unreadable(result.errorText); !notices.empty())
                out["notesUnreadable"] = std::move(notices);
            return out;
        }
    return {
        {"notesError", result.errorText.find("-1743") != std::string::npos ? kRefused : kFailed}};
}

void NotesImport::run(std::vector<std::string> arguments, const char* key) {
    // The background part takes the runner and its own arguments, not `this`; members are touched
    // only on the main executor. `key` is kept as a pointer until the answer is built, so callers
    // must pass a string literal or other text that lasts.
    inFlight_.add(runThenAnswer(
        executor_.background(Priority::userInitiated), executor_.main(),
        [&runner = runner_, arguments = std::move(arguments), key] {
            return answer(runner.run(arguments), key);
        },
        [this](bj::object pushed) { push_.push(std::move(pushed)); }));
}

void NotesImport::noteFolders() {
    run({"carpetas"}, "folders");
}

void NotesImport::notes(std::vector<std::string> folderIds, double since) {
    // The moment comes before the folder ids: since 0 with folders a and b gives "notas", "0.0",
    // "a", "b". With no folders the list ends after the moment.
    std::vector<std::string> arguments{"notas", sinceText(since)};
    arguments.insert(arguments.end(), folderIds.begin(), folderIds.end());
    run(std::move(arguments), "notes");
}

}  // namespace velumo
