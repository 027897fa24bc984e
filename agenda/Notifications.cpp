#include "agenda/Notifications.h"

#include <cmath>
#include <ctime>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "store/DataFolder.h"

namespace velumo {

namespace bj = boost::json;

namespace {

std::filesystem::path scheduleFile() {
    return dataFolderURL() / "avisos.json";
}

// Longest single wait: the wall clock is checked again at least this often (a suspended laptop,
// a changed clock).
constexpr double kRecheckSeconds = 60;

// The page's id of one of its notices ("e…", "t…"), or empty for the host's own.
constexpr const char* kTestNotice = "vl-test";

std::string pageId(const std::string& id) {
    // Tested first, because cutting the prefix would leave "test", which begins with "t" and would
    // get a task's buttons.
    if (id == kTestNotice) return {};
    // Both prefixes are three characters long, so "vl-e12" and "sn-e12" both give "e12", and a
    // snoozed notice keeps its buttons and its target.
    return id.starts_with("vl-") || id.starts_with("sn-") ? id.substr(3) : std::string();
}

std::vector<NoticeAction> buttonsOf(const std::string& id) {
    const std::string page = pageId(id);
    if (page.starts_with("e")) return {{"posponer", "Posponer 10 min"}, {"abrir", "Abrir"}};
    if (page.starts_with("t")) return {{"posponer", "Posponer 10 min"}, {"manana", "Para mañana"}};
    return {};
}

// How late a notice may be shown and still count as on time (it fires within its minute).
constexpr double kOnTimeSeconds = 60;
constexpr const char* kOverdue = "Fuera de plazo · ";

// A task's notice shown after its moment (missed while Velumo was not running) or put off: the
// task is due already, and the notice says so.
bool overdue(const std::string& id, double at, double now) {
    if (!pageId(id).starts_with("t")) return false;
    return id.starts_with("sn-") || now - at > kOnTimeSeconds;
}

// The body of a notice shown now: an event's notice shown late or put off says how long until
// its start from now, not from the moment it was meant for.
std::string bodyNow(const std::string& id, const Notifications::Pending& p, double now) {
    if (overdue(id, p.at, now)) return kOverdue + p.body;
    const bool late = id.starts_with("sn-") || now - p.at > kOnTimeSeconds;
    if (!late || p.starts <= 0 || !pageId(id).starts_with("e")) return p.body;
    const auto cut = p.body.find(" · ");
    return Notifications::leadText((p.starts - now) / 60) +
           (cut == std::string::npos ? "" : p.body.substr(cut));
}

}  // namespace

Notifications::Notifications(Deps deps)
    : executor_(deps.executor),
      notifier_(deps.notifier),
      push_(deps.push),
      bringMainForward_(std::move(deps.bringMainForward)) {}

double Notifications::now() const {
    return std::chrono::duration<double>(executor_.clock().wallNow().time_since_epoch()).count();
}

double Notifications::startOfMinute(double seconds) {
    const std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    // Back to second 0 of the same local minute, with the offset of the moment itself (in the
    // repeated hour of an autumn change, mktime would have to guess which of the two it is).
    return double(t - tm.tm_sec);
}

std::string Notifications::leadText(double minutes) {
    const long n = std::lround(minutes);
    const auto count = [](long k, const char* word) {
        return std::to_string(k) + " " + word + (k == 1 ? "" : "s");
    };
    if (n == 0) return "Empieza ahora";
    if (n < 0) return -n < 60 ? "Empezó hace " + count(-n, "minuto") : "Ya ha empezado";
    if (n < 60) return "Dentro de " + count(n, "minuto");
    if (n == 60) return "Dentro de una hora";
    if (n % 1440 == 0)
        return n == 1440 ? "Dentro de un día" : "Dentro de " + std::to_string(n / 1440) + " días";
    return "Dentro de " + count(n / 60, "hora") + (n % 60 ? " y " + count(n % 60, "minuto") : "");
}

bool Notifications::validMoment(double seconds) {
    return seconds >= 0 && seconds <= kLatestMoment;
}

void Notifications::start() {
    if (auto bytes = readFile(scheduleFile())) {
        if (auto v = json::parse(*bytes); v && v->is_object()) {
            for (const auto& [id, entry] : v->as_object()) {
                const auto* o = entry.if_object();
                if (!o) continue;
                const auto at = readField<double>(*o, "at");
                if (!at || !validMoment(*at)) continue;
                pending_[std::string(id)] = {readField<std::string>(*o, "title", "Velumo"),
                                             readField<std::string>(*o, "body", ""), *at,
                                             readField<double>(*o, "starts", 0)};
            }
        }
    }
    notifier_.onActivated(
        [this](const std::string& id, const std::string& action) { activated(id, action); });
    fire();  // shows what was due while Velumo was not running
}

void Notifications::save() const {
    bj::object out;
    for (const auto& [id, p] : pending_)
        out[id] =
            bj::object{{"title", p.title}, {"body", p.body}, {"at", p.at}, {"starts", p.starts}};
    atomicWrite(scheduleFile(), json::compact(out), Access::ownerOnly);
}

void Notifications::fire() {
    VELUMO_ASSERT_MAIN(executor_);
    const double t = now();
    bool changed = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.at <= t) {
            notifier_.show(it->first, it->second.title, bodyNow(it->first, it->second, t), true,
                           buttonsOf(it->first));
            if (!pageId(it->first).empty()) shown_[it->first] = it->second;
            it = pending_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) save();
    while (shown_.size() > kMaxEntries) {
        auto oldest = shown_.begin();
        for (auto it = shown_.begin(); it != shown_.end(); ++it)
            if (it->second.at < oldest->second.at) oldest = it;
        shown_.erase(oldest);
    }
    arm();
}

void Notifications::activated(const std::string& id, const std::string& action) {
    VELUMO_ASSERT_MAIN(executor_);
    const std::string page = pageId(id);
    const auto shown = shown_.find(id);
    if (action == "posponer" && shown != shown_.end()) {
        // Its moment is exact, not the start of a minute: ten minutes from the click.
        pending_["sn-" + page] = {shown->second.title, shown->second.body, now() + kSnoozeSeconds,
                                  shown->second.starts};
        shown_.erase(shown);
        save();
        arm();
    } else if (action == "abrir" && page.starts_with("e")) {
        bringMainForward_();
        push_.push({{"go", bj::object{{"view", "agenda"}, {"event", page.substr(1)}}}});
    } else if (action == "manana" && page.starts_with("t")) {
        push_.push({{"postpone", page.substr(1)}});
    } else {
        bringMainForward_();
    }
}

void Notifications::arm() {
    timer_.cancel();
    if (pending_.empty()) return;
    double next = pending_.begin()->second.at;
    for (const auto& [id, p] : pending_) next = std::min(next, p.at);
    // A notice 25 seconds away waits 25, one an hour away waits 60 and is then looked at again,
    // and an overdue one waits 0.
    const double wait = std::clamp(next - now(), 0.0, kRecheckSeconds);
    timer_ = executor_.main().postAfter(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(wait)),
        [this] { fire(); });
}

void Notifications::notify(const bj::object& message) {
    VELUMO_ASSERT_MAIN(executor_);
    const bool granted = notifier_.available();
    push_.push({{"notifyOk", granted}});
    if (!granted) return;
    if (readField<bool>(message, "test", false)) {
        pending_[kTestNotice] = {"Velumo", "Así te llegarán los avisos.", now() + 2};
    } else {
        for (auto it = pending_.begin(); it != pending_.end();)
            it = it->first.starts_with("vl-") ? pending_.erase(it) : std::next(it);
        const double limit = now() + 5;
        const auto list = readField<ArrayOfObjects>(message, "list", {});
        size_t seen = 0;
        for (const auto& e : list.value) {
            if (seen++ == kMaxEntries) break;
            const auto& entry = e.as_object();
            const auto id = readField<std::string>(entry, "id");
            const auto at = readField<double>(entry, "at");
            if (!id || !at || !validMoment(*at) || *at <= limit) continue;
            const double starts = readField<double>(entry, "starts", 0);
            pending_["vl-" + *id] = {readField<std::string>(entry, "title", "Velumo"),
                                     readField<std::string>(entry, "body", ""), startOfMinute(*at),
                                     validMoment(starts) ? starts : 0};
        }
    }
    save();
    arm();
}

void Notifications::postCaptureNotification(const std::string& title, const std::string& body) {
    // Shown directly and never scheduled. The fresh id keeps one such notice from replacing
    // another, and its prefix means that it gets no page id, so a plain click just brings the
    // window forward.
    notifier_.show("clip-" + uuid::upper(), title, body, false);
}

void Notifications::registerOps(Dispatcher& dispatcher) {
    dispatcher.addMainOp("notify", [this](const auto& m) { notify(m); });
}

}  // namespace velumo
