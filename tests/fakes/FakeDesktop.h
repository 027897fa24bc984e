#pragma once
// Recording fakes of the desktop services: clipboard, sounds, login item, badge, status item and
// panel.

#include <string>
#include <vector>

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/ApplicationIcons.h"
#include "platform/CalendarStore.h"
#include "platform/Clipboard.h"
#include "platform/ContactsStore.h"
#include "platform/FolderWatch.h"
#include "platform/FrontWindows.h"
#include "platform/HotKey.h"
#include "platform/Http.h"
#include "platform/Installation.h"
#include "platform/LanguageModel.h"
#include "platform/LauncherBadge.h"
#include "platform/LoginItem.h"
#include "platform/MailStore.h"
#include "platform/Maps.h"
#include "platform/MediaExport.h"
#include "platform/Notifier.h"
#include "platform/Panel.h"
#include "platform/PdfRenderer.h"
#include "platform/PopupMenus.h"
#include "platform/ScriptRunner.h"
#include "platform/Sounds.h"
#include "platform/StatusItem.h"
#include "platform/TextExtraction.h"

namespace velumo::fakes {

// Holds one text and one image. A new text replaces the previous one and leaves the image alone.
class FakeClipboard final : public Clipboard {
  public:
    void setText(const std::string& t) override { text = t; }
    // `done` runs before this returns, with whatever `image` holds at that moment; nullopt stands
    // for a clipboard without an image.
    void imagePNG(std::function<void(std::optional<std::string>)> done) override { done(image); }
    std::optional<std::string> text, image;
};

class FakeSounds final : public Sounds {
  public:
    void play(const std::string& name) override { played.push_back(name); }
    std::vector<std::string> played;
};

// A login item whose switch can be made to fail through `failWith`.
class FakeLoginItem final : public LoginItem {
  public:
    std::optional<std::string> setEnabled(bool e) override {
        // Recorded before the failure check, so refused attempts count too. With `failWith` set,
        // setEnabled(true) leaves `calls` as {true} while enabled() keeps its old value.
        calls.push_back(e);
        if (failWith) return failWith;
        on = e;
        return std::nullopt;
    }
    bool enabled() const override { return on; }
    bool on = false;
    std::optional<std::string> failWith;
    std::vector<bool> calls;
};

class FakeBadge final : public LauncherBadge {
  public:
    // Each call is kept as given, so a test can tell a cleared badge (nullopt) from a count of 0.
    void setCount(std::optional<long long> c) override { counts.push_back(c); }
    std::vector<std::optional<long long>> counts;
};

// Plays both sides of the status item: the program installs it and sets its badge, while the test
// acts as the user through click() and as the desktop's host through setHost().
class FakeStatusItem final : public StatusItem {
  public:
    void install(const std::string& t, std::function<void(Rect)> a) override {
        tooltip = t;
        activated = std::move(a);
        on = true;
        // Counts repeated installs as well, also those made while the item is already there, so a
        // test can detect a needless reinstall.
        ++installs;
    }
    // Drops the click callback but keeps the host callback, the tooltip and the badge, so
    // setHost() still reaches the program after the item is gone.
    void remove() override {
        on = false;
        activated = nullptr;
    }
    bool installed() const override { return on; }
    void watchHost(std::function<void(bool)> c) override { hostChanged = std::move(c); }
    void setBadge(const std::string& label) override { badge = label; }
    // Needs an install() with a callback that no remove() has followed: calling an empty
    // std::function throws std::bad_function_call.
    void click(const Rect& r) { activated(r); }
    // Only tells the watcher. It does not touch `on`, so any change in installed() comes from the
    // program's own reaction. Without a watcher it does nothing.
    void setHost(bool shows) {
        if (hostChanged) hostChanged(shows);
    }

    bool on = false;
    int installs = 0;
    std::string tooltip;
    std::function<void(Rect)> activated;
    std::function<void(bool)> hostChanged;
    std::string badge;
};

// Remembers the panel's last frame and whether it shows. `dismissed` is set by show() and emptied
// by hide(), and the fake does not call it by itself: a test calls it to act as the user closing
// the panel.
class FakePanel final : public Panel {
  public:
    // Keeps a plain pointer without owning the view, so the view must still exist whenever a test
    // follows `content`.
    void setContent(WebView& v) override { content = &v; }
    void show(const Rect& f, std::function<void()> d) override {
        current = f;
        shown = true;
        dismissed = std::move(d);
        ++shows;
    }
    // Hiding by the program is not a dismissal, so the callback is dropped without being called.
    // The frame stays, and frame() still returns the last one after hiding.
    void hide() override {
        shown = false;
        dismissed = nullptr;
    }
    bool visible() const override { return shown; }
    Rect frame() const override { return current; }
    void setFrame(const Rect& f) override { current = f; }
    void setDark(bool d) override { dark = d; }
    // Ignores the rectangle asked about and gives the same area for any position; set `area` to
    // nullopt to try the path where no work area is known.
    std::optional<Rect> workArea(const Rect&) const override { return area; }

    WebView* content = nullptr;
    Rect current;
    bool shown = false;
    int shows = 0;
    // Empty until the first setDark(), which lets a test tell "never set" from "set to light".
    std::optional<bool> dark;
    std::optional<Rect> area = Rect{0, 0, 1920, 1080};
    std::function<void()> dismissed;
};

// Answers the preset question at once and keeps each export until the test finishes it.
class FakeMediaExport final : public MediaExport {
  public:
    struct Export {
        std::filesystem::path source, output;
        VideoPreset preset;
        std::function<void(bool)> done;
    };
    void compatiblePresets(const std::filesystem::path&,
                           std::function<void(std::vector<VideoPreset>)> done) override {
        // Called before this returns, and with the same presets for any file.
        done(presets);
    }
    void exportVideo(const std::filesystem::path& source, const std::filesystem::path& output,
                     VideoPreset preset, std::function<void(bool)> done) override {
        // No output file is written. A test that needs one creates it at `output` before calling
        // the stored `done` with true; calling it with false plays a failed export.
        exports.push_back({source, output, preset, std::move(done)});
    }
    std::vector<VideoPreset> presets{VideoPreset::fullHD1080, VideoPreset::hd720};
    std::vector<Export> exports;
};

// Texts by file name. `whileReading`, when set, runs inside each read (for what happens
// meanwhile on the main thread).
class FakeTextExtraction final : public TextExtraction {
  public:
    std::string pdfText(const std::filesystem::path& file) override { return text(file); }
    std::string imageText(const std::filesystem::path& file) override { return text(file); }
    // Serves both PDFs and images, so they share one table and one counter. Only the file name is
    // looked up: "/a/nota.pdf" and "/b/nota.pdf" give the same text. A name that is not in the
    // table still counts as a read and gives an empty string.
    std::string text(const std::filesystem::path& file) {
        ++reads;
        // Runs before the lookup, so a change it makes to `texts` shows in this very read.
        if (whileReading) whileReading();
        auto it = texts.find(file.filename().string());
        return it == texts.end() ? "" : it->second;
    }
    std::map<std::string, std::string> texts;
    std::function<void()> whileReading;
    int reads = 0;
};

// Answers each request from a table of URLs, on the main queue.
class FakeHttpClient final : public HttpClient {
  public:
    explicit FakeHttpClient(Queue& main) : main_(main) {}
    Request get(const HttpRequest& request, std::function<void(HttpResponse)> done) override {
        requests.push_back(request);
        auto it = responses.find(request.url);
        HttpResponse failed;
        // The answer for a URL missing from `responses`: a failed request, not an empty success. A
        // test that forgets to add a URL therefore exercises the error path.
        failed.failed = true;
        Request handle = Request::start();
        handles.push_back(handle);
        // The response is chosen now, during get(), and only its delivery goes through the main
        // queue. Adding a URL to the table afterwards does not change a request already made.
        answerOnMain(main_, handle, std::move(done))(it == responses.end() ? failed : it->second);
        return handle;
    }
    std::map<std::string, HttpResponse> responses;
    std::vector<HttpRequest> requests;
    std::vector<Request> handles;  // of every request, in order

  private:
    Queue& main_;
};

// Icons by application id, plus the program's own icon as it was last set.
class FakeApplicationIcons final : public ApplicationIcons {
  public:
    std::optional<std::string> iconPNG(const std::string& id, int size) override {
        // The size is recorded even when the id is unknown. It does not affect the result: the
        // table holds one picture for each id, whatever size is asked.
        sizes.push_back(size);
        auto it = installed.find(id);
        if (it == installed.end()) return std::nullopt;
        return it->second;
    }
    bool setApplicationIcon(const std::string& bytes) override {
        // Checks only the first four bytes of the PNG signature, so a short string such as
        // "\x89PNGx" is enough in a test. Anything else is refused and `current` stays as it was.
        if (!bytes.starts_with("\x89PNG")) return false;
        current = bytes;
        return true;
    }
    // "own" is a marker for the program's built-in icon, not picture data; `current` is empty
    // until the first set or reset.
    void resetApplicationIcon() override { current = "own"; }
    std::map<std::string, std::string> installed;
    std::vector<int> sizes;
    std::string current;
};

// Keeps each render until the test finishes it.
class FakePdfRenderer final : public PdfRenderer {
  public:
    // Counts itself in the renderer's `alive` for as long as it exists, so a test can see whether
    // the caller still holds its job. It points into the renderer, which must therefore outlive
    // its jobs.
    struct Job final : PdfJob {
        explicit Job(int* alive) : alive(alive) { ++*alive; }
        ~Job() override { --*alive; }
        int* alive;
    };
    std::unique_ptr<PdfJob> render(const std::string& html, const std::filesystem::path& file,
                                   std::function<void(bool)> done) override {
        // The callback is stored apart from the job, so destroying the job lowers `alive` but does
        // not remove the entry or stop the test from calling `done`.
        renders.push_back({html, file, std::move(done)});
        return std::make_unique<Job>(&alive);
    }
    struct Render {
        std::string html;
        std::filesystem::path file;
        std::function<void(bool)> done;
    };
    std::vector<Render> renders;
    int alive = 0;
};

// A calendar store in memory that answers at once, on the main queue given.
class FakeCalendarStore final : public CalendarStore {
  public:
    explicit FakeCalendarStore(Queue& main) : main_(main) {}
    Request read(WallTime from, WallTime to, std::function<void(AgendaRead)> done) override {
        windows.emplace_back(from, to);
        return answer(std::move(done), state);
    }
    Request addEvent(
        NewEvent event,
        std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
        std::function<void(WriteResult, std::string)> done) override {
        // Without access nothing is recorded and `choose` is not called, so `added` and `chosen`
        // hold only attempts that got past this check.
        if (!state.eventsGranted) return answer(std::move(done), WriteResult::noAccess, "");
        added.push_back(event);
        // `choose` runs here, inside the call, on the calendars in `state`. Its pick is recorded
        // at the same index as the event in `added`, also when `addResult` then reports a failure.
        chosen.push_back(choose(state.calendars));
        // An identifier is given only with a saved event; with other results the caller gets an
        // empty string.
        return answer(std::move(done), addResult,
                      addResult == WriteResult::saved ? "nuevo-uid" : "");
    }
    Request completeReminder(const std::string& id,
                             std::function<void(WriteResult)> done) override {
        // Recorded before the search, so an unknown id appears here as well, although the caller
        // then gets notFound.
        completed.push_back(id);
        for (auto it = state.reminders.begin(); it != state.reminders.end(); ++it)
            if (it->id == id) {
                // The reminder leaves `state` only when the write counts as saved, so the next
                // read() no longer shows it; with another result it stays. Erasing invalidates the
                // iterator, which is why the loop is left right after.
                if (completeResult == WriteResult::saved) state.reminders.erase(it);
                return answer(std::move(done), completeResult);
            }
        return answer(std::move(done), WriteResult::notFound);
    }
    Request modifyEvent(const EventRef& event, Occurrences which, NewEvent changed,
                        std::function<void(WriteResult)> done) override {
        // Only records the change: the events in `state` stay as they are, and a test that wants
        // the next read() to show the edit must update `state` itself.
        modified.push_back({event, which, std::move(changed)});
        return answer(std::move(done), changeResult);
    }
    Request removeEvent(const EventRef& event, Occurrences which,
                        std::function<void(WriteResult)> done) override {
        // The third member stays a default NewEvent, because a removal has no new content;
        // `removed` shares the Change type with `modified`. As with edits, `state` is not touched.
        removed.push_back({event, which, {}});
        return answer(std::move(done), changeResult);
    }
    Request watch(std::function<void()> changed) override {
        ++watches;
        Request request = Request::start();
        // Holds the latest watch only, so a second watch() replaces the callback of the first.
        // Calling `onChange` goes through the main queue, tied to the request returned here.
        onChange = answerOnMain(main_, request, std::move(changed));
        return request;
    }

    struct Change {
        EventRef event;
        Occurrences which;
        NewEvent changed;
    };
    std::vector<Change> modified, removed;
    WriteResult changeResult = WriteResult::saved;
    // Both permissions start granted with everything else at its default, so a test has to switch
    // off `eventsGranted` or `remindersGranted` to try a refusal.
    AgendaRead state = [] {
        AgendaRead r;
        r.eventsGranted = r.remindersGranted = true;
        return r;
    }();
    WriteResult addResult = WriteResult::saved, completeResult = WriteResult::saved;
    std::vector<std::pair<WallTime, WallTime>> windows;
    std::vector<NewEvent> added;
    std::vector<std::optional<std::string>> chosen;
    std::vector<std::string> completed;
    std::function<void()> onChange;  // what the store calls on a change
    int watches = 0;

  private:
    // Two separate packs, because the values need not have the callback's exact types: "" can be
    // passed where `done` takes a std::string. `done` itself must already be a std::function,
    // since a bare lambda would not match for deduction.
    template <class... Args, class... Values>
    Request answer(std::function<void(Args...)> done, Values&&... values) {
        Request request = Request::start();
        answerOnMain(main_, request, std::move(done))(std::forward<Values>(values)...);
        return request;
    }
    Queue& main_;
};

// Keeps the notices shown and the activation callback, which a test calls to act as the user
// choosing a notice or one of its actions.
class FakeNotifier final : public Notifier {
  public:
    bool available() override { return service; }
    using Notifier::show;
    void show(const std::string& id, const std::string& title, const std::string& body, bool sound,
              const std::vector<NoticeAction>& actions) override {
        // Recorded whatever `service` says: available() is the only method that looks at it, so an
        // entry here does not mean that a service was there.
        shown.push_back({id, title, body, sound, actions});
    }
    void onActivated(std::function<void(const std::string&, const std::string&)> a) override {
        activated = std::move(a);
    }
    struct Shown {
        std::string id, title, body;
        bool sound;
        std::vector<NoticeAction> actions = {};
    };
    bool service = true;
    std::vector<Shown> shown;
    std::function<void(const std::string&, const std::string&)> activated;
};

// Answers at once, on the main queue given.
class FakeContactsStore final : public ContactsStore {
  public:
    explicit FakeContactsStore(Queue& main) : main_(main) {}
    Request readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) override {
        Request request = Request::start();
        // `all` is handed over with any `result`, so a test of a failed read that expects no
        // contacts must leave it empty.
        answerOnMain(main_, request, std::move(done))(result, all);
        return request;
    }
    ContactsResult result = ContactsResult::ok;
    std::vector<ContactInfo> all;

  private:
    Queue& main_;
};

// Inboxes and answers as the test sets them; records what was asked, and the request of the
// last call, which `during` (when set) sees while the call runs.
class FakeMailStore final : public MailStore {
  public:
    std::vector<MailInbox> inboxes(size_t count, const Request& request) override {
        asked.push_back(count);
        // Runs `during` before `boxes` is read, so what `during` changes there is already in this
        // answer. message() does the same with `answer`.
        called(request);
        return boxes;
    }
    MailAnswer message(const MailTarget& target, MailRequest what,
                       const Request& request) override {
        requests.emplace_back(target, what);
        called(request);
        return answer;
    }
    std::vector<DesktopMailAccount> desktopAccounts() override { return desktop; }
    std::vector<MailAccountSettings> ownAccounts() override { return own; }
    Saved saveOwnAccount(MailAccountSettings account, const std::optional<std::string>& password,
                         const Request& request) override {
        called(request);
        // An account without an id counts as new and gets one from the list's size: the first
        // saved into an empty list becomes "id1". An id that is already set is kept.
        if (account.id.empty()) account.id = "id" + std::to_string(own.size() + 1);
        // Stores the optional as it came, so a test can tell a save without a password (nullopt)
        // from one with an empty password.
        passwords[account.id] = password;
        own.push_back(account);
        return {.account = account};
    }
    std::string removeOwnAccount(const std::string& id, const Request& request) override {
        called(request);
        // An unknown id removes nothing and still gives the empty string. The entry in `passwords`
        // stays after the account goes.
        std::erase_if(own, [&](const auto& a) { return a.id == id; });
        return "";
    }
    std::vector<MailInbox> boxes;
    std::vector<size_t> asked;
    MailAnswer answer;
    std::vector<std::pair<MailTarget, MailRequest>> requests;
    Request lastRequest;
    std::function<void(const Request&)> during;
    std::vector<DesktopMailAccount> desktop;
    std::vector<MailAccountSettings> own;
    std::map<std::string, std::optional<std::string>> passwords;

  private:
    // Shared by the calls that take a Request. `lastRequest` is set first, so it already names the
    // running call when `during` looks at it; a test can cancel the request from there, in the
    // middle of the call.
    void called(const Request& request) {
        lastRequest = request;
        if (during) during(request);
    }
};

// Answers every run with `result`; records the arguments.
class FakeScriptRunner final : public ScriptRunner {
  public:
    ScriptResult run(const std::vector<std::string>& arguments) override {
        std::lock_guard lock(mutex);
        runs.push_back(arguments);
        return result;
    }
    // Guards `runs` and `result` inside run(). It is public so that a test can take it too when it
    // reads or changes them while another thread may be running scripts.
    std::mutex mutex;
    std::vector<std::vector<std::string>> runs;
    ScriptResult result;
};

// Keeps the registrant's two callbacks: a test calls `pressed` to play the key press and become()
// to change the key's state.
class FakeHotKey final : public HotKey {
  public:
    void registerCaptureKey(std::function<void()> p,
                            std::function<void(const CaptureKeyState&)> c) override {
        pressed = std::move(p);
        changed = std::move(c);
    }
    CaptureKeyState state() const override { return current; }
    // Records the wish only; `current` does not follow until the test calls become().
    void setDesktopShortcut(bool on) override { shortcutAsked.push_back(on); }
    // Changes the state as the desktop would, telling the registrant.
    void become(CaptureKeyState s) {
        // Set before the callback, so a registrant that calls state() from inside it sees the new
        // state.
        current = std::move(s);
        if (changed) changed(current);
    }
    std::function<void()> pressed;
    std::function<void(const CaptureKeyState&)> changed;
    CaptureKeyState current;
    std::vector<bool> shortcutAsked;
};

// Answers from fields that the test sets: the front application, the window list, the browser page
// and the accessibility switch.
class FakeFrontWindows final : public FrontWindows {
  public:
    std::optional<FrontApplication> frontmost() override { return front; }
    std::vector<ScreenWindow> windowsFrontToBack() override { return windows; }
    BrowserPage readPage(const FrontApplication& browser) override {
        // Records which browser was asked; the page returned is the same for any of them.
        pagesRead.push_back(browser.desktopId);
        return page;
    }
    std::optional<FrontApplication> front;
    std::vector<ScreenWindow> windows;
    BrowserPage page;
    std::vector<std::string> pagesRead;
    std::optional<bool> desktopAccessibility() override { return accessibility; }
    bool setDesktopAccessibility(bool on) override {
        // Tests whether there is a value, not whether it is true. The default, false, can be
        // switched on; nullopt stands for a desktop without the setting, and then the change is
        // refused.
        if (!accessibility) return false;
        accessibility = on;
        return true;
    }
    std::optional<bool> accessibility = false;
};

// Keeps the open menu; the test answers it.
class FakePopupMenus final : public PopupMenus {
  public:
    void popUpAtPointer(const std::string& t, std::vector<PopupMenuItem> i,
                        std::function<void(std::optional<std::string>)> c) override {
        title = t;
        items = std::move(i);
        chosen = std::move(c);
        ++opened;
    }
    void answer(std::optional<std::string> value) {
        // Empties `chosen` before the call, so a callback that opens another menu can store its
        // own without losing it afterwards. Each opened menu takes one answer: a second one would
        // call an empty std::function, which throws. nullopt stands for a menu closed without a
        // choice.
        std::exchange(chosen, nullptr)(std::move(value));
    }
    std::string title;
    std::vector<PopupMenuItem> items;
    std::function<void(std::optional<std::string>)> chosen;
    int opened = 0;
};

class FakeInstallation final : public Installation {
  public:
    void installIntoApplications() override { ++calls; }
    int calls = 0;
};

// Keeps each request; the test answers it, from any thread, through the request's callbacks,
// which reach the caller on the main queue. The availability is answered at once (on the main
// queue too).
class FakeLanguageModel final : public LanguageModel {
  public:
    explicit FakeLanguageModel(Queue& main) : main_(main) {}
    Request availability(std::function<void(ModelAvailability)> done) override {
        Request request = Request::start();
        answerOnMain(main_, request, std::move(done))(state);
        return request;
    }
    Request respond(const std::string& instructions, const std::string& prompt,
                    std::function<void(const std::string&)> partial,
                    std::function<void(std::optional<std::string>)> done) override {
        Request request = Request::start();
        // Both callbacks are tied to the same request, and the entry keeps a handle to it too, so
        // a test can send several partial texts, then the final one, and check for cancellation in
        // between.
        requests.push_back({instructions, prompt, answerOnMain(main_, request, std::move(partial)),
                            answerOnMain(main_, request, std::move(done)), request});
        return request;
    }
    struct Asked {
        std::string instructions, prompt;
        std::function<void(const std::string&)> partial;
        std::function<void(std::optional<std::string>)> done;
        Request request;  // cancelled when the caller no longer wants the answer
    };
    ModelAvailability state = ModelAvailability::available;
    std::vector<Asked> requests;

  private:
    Queue& main_;
};

// Answers from its tables, at once or, with `hold`, when the test calls release().
class FakeMapServices final : public MapServices {
  public:
    Request searchPlace(const std::string& query, std::function<void(PlaceAnswer)> done) override {
        searched.push_back(query);
        // Captures the query and `done` by value because the reply may run long after this call
        // returns. The table and the unreachable flag are read when the reply runs, so with `hold`
        // a test can still change them before release().
        return answer([this, query, done] { done(find(places, query, searchUnreachable)); });
    }
    Request geocode(const std::string& query, std::function<void(PlaceAnswer)> done) override {
        geocoded.push_back(query);
        return answer([this, query, done] { done(find(addresses, query, geocoderUnreachable)); });
    }
    Request mapPicture(const MapPictureSpec& spec,
                       std::function<void(std::optional<std::string>)> done) override {
        maps.push_back(spec);
        return answer([this, done] { done(mapJPEG); });
    }
    Request streetPicture(GeoPoint near,
                          std::function<void(std::optional<StreetPicture>)> done) override {
        lookups.push_back(near);
        return answer([this, near, done] {
            // The first picture within 1e-9 degrees on both axes wins, which is equality with room
            // for rounding: a lookup at 40.0 finds a picture at 40.0000000005 but not one at
            // 40.00001. Returning here keeps `done` from being called a second time with nullopt.
            for (const auto& p : pictures)
                if (std::abs(p.point.lat - near.lat) < 1e-9 &&
                    std::abs(p.point.lon - near.lon) < 1e-9)
                    return done(p);
            done(std::nullopt);
        });
    }
    Request streetPictureImage(const StreetPicture& picture, GeoPoint toward, int width, int height,
                               std::function<void(std::optional<std::string>)> done) override {
        images.push_back({picture.id, width, height, toward});
        return answer([this, done] { done(streetJPEG); });
    }
    Request streetSequence(const StreetPicture& picture,
                           std::function<void(std::vector<StreetPicture>)> done) override {
        return answer([this, picture, done] {
            // With no sequence set, the picture is a sequence of one, so the caller gets at least
            // the picture it asked about.
            done(sequence.empty() ? std::vector<StreetPicture>{picture} : sequence);
        });
    }
    // Answers what was held, except what its caller cancelled meanwhile.
    void release() {
        while (!held.empty()) {
            // Taken out of the list before it runs, because a reply may ask for something else and
            // append to `held`. With `hold` still on, that new request is answered in this same
            // loop, which ends only when the list is empty.
            auto [handle, next] = std::move(held.front());
            held.erase(held.begin());
            if (!handle.cancelled()) next();
        }
    }

    struct ImageRequest {
        std::string id;
        int width, height;
        GeoPoint toward;
    };
    std::map<std::string, FoundPlace> places, addresses;
    // The two JPEG start bytes and a word that tells the pictures apart in a test; they cannot be
    // decoded as images. Set to nullopt for a picture that could not be had.
    std::optional<std::string> mapJPEG = std::string("\xff\xd8map");
    std::optional<std::string> streetJPEG = std::string("\xff\xd8street");
    std::vector<StreetPicture> pictures, sequence;
    bool hold = false;
    bool searchUnreachable = false, geocoderUnreachable = false;  // no answer, nothing found
    std::vector<std::string> searched, geocoded;
    std::vector<MapPictureSpec> maps;
    std::vector<GeoPoint> lookups;
    std::vector<ImageRequest> images;
    std::vector<std::pair<Request, std::function<void()>>> held;

  private:
    static PlaceAnswer find(const std::map<std::string, FoundPlace>& table,
                            const std::string& query, bool unreachable) {
        auto it = table.find(query);
        // The unreachable flag wins over the table, so a place that is listed is still not found
        // while it is set. Without it, a missing query gives an answer with no place and
        // `unreachable` false, which is how a caller tells "not found" from "no connection".
        if (unreachable || it == table.end()) return {.unreachable = unreachable};
        return {.place = it->second};
    }
    // At once, or held until release().
    Request answer(std::function<void()> reply) {
        Request handle = Request::start();
        if (hold)
            held.emplace_back(handle, std::move(reply));
        else
            reply();
        return handle;
    }
};

// Keeps every show() with its pictures and starting index. hide() changes only `visible`, so the
// history can be checked after the window closes.
class FakeStreetViewWindow final : public StreetViewWindow {
  public:
    void show(const std::string& title, const std::vector<StreetPicture>& pictures,
              size_t current) override {
        shown.push_back({title, pictures, current});
        visible = true;
    }
    void hide() override { visible = false; }
    struct Shown {
        std::string title;
        std::vector<StreetPicture> pictures;
        size_t current;
    };
    std::vector<Shown> shown;
    bool visible = false;
};

// Watches that a test fires by hand: `changed()` calls every live watch of that folder.
class FakeFolderWatch final : public FolderWatch {
  public:
    class FakeHandle final : public Handle {
      public:
        FakeHandle(FakeFolderWatch& owner, std::filesystem::path folder, std::function<void()> f)
            : owner_(owner), folder(std::move(folder)), changed(std::move(f)) {
            // Registers its own address, and the destructor takes it out again. The watch is thus
            // live exactly as long as its handle, and the FakeFolderWatch must outlive the handles
            // it gave.
            owner_.live.push_back(this);
        }
        ~FakeHandle() override { std::erase(owner_.live, this); }
        FakeFolderWatch& owner_;
        std::filesystem::path folder;
        std::function<void()> changed;
    };
    std::unique_ptr<Handle> watch(const std::filesystem::path& folder,
                                  std::function<void()> changed) override {
        return std::make_unique<FakeHandle>(*this, folder, std::move(changed));
    }
    std::string machineName() const override { return name; }
    void fire() {
        // Calls each watch in order of creation, whatever its folder. It goes through a copy
        // because a callback that starts a new watch appends to `live`, which could invalidate the
        // loop; such a watch is first called at the next fire().
        for (auto* h : std::vector<FakeHandle*>(live)) h->changed();
    }
    std::string name = "equipo-de-prueba";
    std::vector<FakeHandle*> live;
};

}  // namespace velumo::fakes
