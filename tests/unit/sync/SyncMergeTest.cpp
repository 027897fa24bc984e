/*
 * Checks the merge rules of Model in memory, with wall times chosen by the test, so no folder,
 * page or real clock takes part. Machines stands in for three computers: a write turns the change
 * from a page's last known value into records, and a read feeds the shared list of records to a
 * model and hands the merged values back to its page. The table tests play a list of writes and
 * meetings, then compare the three machines. The later tests cover arrival order, settings, kept
 * copies, the text form of a record and the records a snapshot needs.
 */
#include "sync/SyncMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/Json.h"

namespace velumo::sync {
namespace {

// Times are in milliseconds, the unit of the wall time given to record().
constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kStart = 1767225600000;  // 2026-01-01

// Three machines with their models, the tasks each page holds, and every record each wrote.
struct Machines {
    std::map<char, Model> models;
    // Append-only and shared by the three machines. It stands for the files of all of them, so a
    // record reaches another model only when that machine reads.
    std::vector<Change> all;

    // The names matter to the expected texts: a kept copy ends with the name of the machine whose
    // edit lost, as in "(cambiado también en Escritorio)" for A.
    Machines() {
        models.emplace('A', Model("aaaaaaaa-1", "Escritorio"));
        models.emplace('B', Model("bbbbbbbb-2", "Portátil"));
        models.emplace('C', Model("cccccccc-3", "Viejo"));
    }
    // The page of `who` sets the key at that wall time.
    void write(char who, int64_t ms, const std::string& key, std::optional<std::string> value) {
        // A reference into the page's data, empty on the first write of a key. record() has to see
        // the old value, because the difference between old and new is what gets recorded, so the
        // new value is stored last.
        auto& before = local[who][key];
        auto records = models.at(who).record(key, before, value, ms);
        all.insert(all.end(), records.begin(), records.end());
        before = std::move(value);
    }
    // `who` reads every record written so far (another machine's files), and its page gets the
    // merged data.
    void read(char who) {
        // The list also holds this machine's own records and those it read before, so a repeated
        // read relies on add() accepting duplicates.
        models.at(who).add(all);
        // Refreshes the keys the page already holds, whatever keys() returns; the next loop brings
        // in keys written only on other machines.
        for (auto& [key, value] : local[who]) value = models.at(who).value(key);
        for (const auto& k : models.at(who).keys()) local[who][k] = models.at(who).value(k);
    }
    // One pass is enough: reading adds nothing to the shared list, so the three models end with
    // the same records.
    void meet() {
        for (auto& [who, _] : models) read(who);
    }
    // What each page holds, by machine and key. It is the base the next write is compared with, so
    // a write without a read before it counts as concurrent with what the others wrote.
    std::map<char, std::map<std::string, std::optional<std::string>>> local;
};

// A task list as the page keeps it: "id=texto" pairs.
std::string tasks(std::initializer_list<std::pair<const char*, const char*>> items) {
    boost::json::array a;
    for (auto [id, text] : items) a.push_back(boost::json::object{{"id", id}, {"texto", text}});
    return json::compact(a);
}

// The texts of the merged task list, in order.
std::vector<std::string> texts(const std::optional<std::string>& value) {
    std::vector<std::string> out;
    // A key without a value gives the same result as an empty list.
    if (!value) return out;
    auto v = json::parse(*value);
    for (const auto& item : v->as_array())
        out.emplace_back(item.as_object().at("texto").as_string());
    return out;
}

struct Step {
    char who;  // a machine writes; '*' all meet
    // Ignored when all meet.
    int64_t ms;
    // The whole list after the edit, not a difference: a task left out is a removal. After kBase,
    // a list with just y removes x.
    std::optional<std::string> tareas;
};

struct MergeCase {
    // Must be unique and made of letters, digits or underscores, since it becomes part of the
    // test's name.
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // the texts every machine ends with
};

// Has to stay above kCases, which copies it while being built: objects at this level are
// initialized from top to bottom.
const std::string kBase = tasks({{"x", "pan"}, {"y", "leche"}});

// The first meeting in each case gives the pages a common base; without it, B leaving out x would
// not be a removal. In the edit-edit case A changes x at +1000 and B at +2000, so B's text takes
// the place of x and A's follows it as a marked copy.
const std::vector<MergeCase> kCases = {
    {"ConcurrentAddsAreBothKept",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'A', kStart + 1000, tasks({{"x", "pan"}, {"y", "leche"}, {"a", "de A"}})},
      {'B', kStart + 1000, tasks({{"x", "pan"}, {"y", "leche"}, {"b", "de B"}})}},
     {"pan", "leche", "de A", "de B"}},
    {"EditEditKeepsTheNewerAndACopyOfTheOther",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'A', kStart + 1000, tasks({{"x", "pan integral"}, {"y", "leche"}})},
      {'B', kStart + 2000, tasks({{"x", "pan de molde"}, {"y", "leche"}})}},
     {"pan de molde", "pan integral (cambiado también en Escritorio)", "leche"}},
    {"EditThenNewerDeleteRemoves",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'A', kStart + 1000, tasks({{"x", "pan integral"}, {"y", "leche"}})},
      {'B', kStart + 2000, tasks({{"y", "leche"}})}},
     {"leche"}},
    {"DeleteThenNewerEditKeepsTheEdit",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'B', kStart + 1000, tasks({{"y", "leche"}})},
      {'A', kStart + 2000, tasks({{"x", "pan integral"}, {"y", "leche"}})}},
     {"pan integral", "leche"}},
    {"DeleteDeleteRemovesOnce",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'A', kStart + 1000, tasks({{"y", "leche"}})},
      {'B', kStart + 2000, tasks({{"y", "leche"}})}},
     {"leche"}},
    // B's clock runs three hours ahead: A's edit, made after it read B's, still comes after it.
    {"AClockHoursAheadDoesNotWinOverALaterEdit",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'B', kStart + 3 * kHour, tasks({{"x", "pan de B"}, {"y", "leche"}})},
      {'*', 0, {}},
      {'A', kStart + 60000, tasks({{"x", "pan de A"}, {"y", "leche"}})}},
     {"pan de A", "leche"}},
    // Concurrent with a clock ahead: the skewed side shows, and nothing typed on A is lost.
    {"ConcurrentEditsUnderSkewLoseNothing",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'B', kStart + 3 * kHour, tasks({{"x", "pan de B"}, {"y", "leche"}})},
      {'A', kStart + 60000, tasks({{"x", "pan de A"}, {"y", "leche"}})}},
     {"pan de B", "pan de A (cambiado también en Escritorio)", "leche"}},
    // C was away for a month with edits of its own, while A went on.
    {"AMachineBackAfterAMonth",
     {{'A', kStart, kBase},
      {'*', 0, {}},
      {'C', kStart + kHour, tasks({{"x", "pan de C"}, {"c", "nueva de C"}})},
      {'A', kStart + 10 * kDay, tasks({{"x", "pan de A"}, {"y", "leche desnatada"}})},
      {'B', kStart + 20 * kDay, tasks({{"x", "pan de A"}, {"y", "leche desnatada"}})},
      {'A', kStart + 30 * kDay, tasks({{"x", "pan del mes"}, {"y", "leche desnatada"}})},
      {'*', 0, {}}},
     // C's older removal of y loses to A's later edit; C's edit of x is kept as a copy.
     {"pan del mes", "pan de C (cambiado también en Viejo)", "leche desnatada", "nueva de C"}},
};

class SyncMergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(SyncMergeTable, EveryMachineEndsWithTheSameTasks) {
    Machines m;
    for (const auto& step : GetParam().steps) {
        if (step.who == '*')
            m.meet();
        else
            m.write(step.who, step.ms, "velumo.tareas", step.tareas);
    }
    // Brings together the cases that end with writes. After a case that ends with a meeting, this
    // repeats it and must change nothing.
    m.meet();
    const auto a = m.models.at('A').value("velumo.tareas");
    EXPECT_EQ(texts(a), GetParam().expected);
    // The expected texts are compared with A alone; B and C are held to them by matching A.
    for (char who : {'B', 'C'}) EXPECT_TRUE(sameValue(m.models.at(who).value("velumo.tareas"), a));
    // Merged again, the pages hold what they were given: nothing more to record.
    for (auto& [who, model] : m.models)
        EXPECT_TRUE(model.record("velumo.tareas", a, a, kStart + 40 * kDay).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncMergeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyncMerge, TheOrderInWhichRecordsArriveDoesNotMatter) {
    Machines m;
    m.write('A', kStart, "velumo.tareas", kBase);
    m.meet();
    m.write('A', kStart + 10, "velumo.tareas", tasks({{"x", "1"}, {"y", "leche"}}));
    m.write('B', kStart + 20, "velumo.tareas", tasks({{"x", "2"}, {"y", "leche"}, {"b", "b"}}));
    // Leaves out x, so C removes the task that A and B edit at the same time, and edits y as well.
    m.write('C', kStart + 30, "velumo.tareas", tasks({{"y", "3"}}));
    m.write('A', kStart + 40, "velumo.notas", R"([{"id":"n","titulo":"Nota","cuerpo":"x"}])");
    m.write('B', kStart + 50, "velumo.tema", "\"oscuro\"");
    m.write('C', kStart + 60, "velumo.tema", "\"claro\"");
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(7);
    std::optional<std::string> first;
    for (int round = 0; round < 20; ++round) {
        auto records = m.all;
        std::shuffle(records.begin(), records.end(), random);
        Model fresh("dddddddd-4", "Otro");
        // Added one by one, so a record can arrive before the one it replaces.
        for (const auto& r : records) fresh.add({r});
        std::string all;
        for (const auto& k : fresh.keys()) all += k + "=" + fresh.value(k).value_or("-") + "\n";
        // The first shuffle is the reference for the rest, so the loop proves agreement, not
        // correctness; the check after it pins one known result, C's theme at +60 over B's at +50.
        if (!first) first = all;
        EXPECT_EQ(all, *first);
    }
    EXPECT_NE(first->find("velumo.tema=\"claro\""), std::string::npos) << *first;
}

TEST(SyncMerge, SettingsMergeWholeNewestWinsWithoutCopies) {
    Machines m;
    m.write('A', kStart, "velumo.avisos", "10");
    m.meet();
    m.write('A', kStart + 1000, "velumo.avisos", "15");
    // Both edits replace the 10 they started from. The 30 is newer by a second and wins, and the
    // 15 is dropped where a task would have left a copy.
    m.write('B', kStart + 2000, "velumo.avisos", "30");
    m.meet();
    EXPECT_EQ(m.models.at('A').value("velumo.avisos"), "30");
    EXPECT_EQ(m.models.at('B').value("velumo.avisos"), "30");
    EXPECT_TRUE(m.models.at('A').copies().empty());
}

TEST(SyncMerge, AKeptCopyCanBeChangedAndRemovedLikeAnyItem) {
    Machines m;
    m.write('A', kStart, "velumo.tareas", kBase);
    m.meet();
    m.write('A', kStart + 1000, "velumo.tareas", tasks({{"x", "de A"}, {"y", "leche"}}));
    m.write('B', kStart + 2000, "velumo.tareas", tasks({{"x", "de B"}, {"y", "leche"}}));
    m.meet();
    // Stops the test here if there is no copy, as the next line reads the first one.
    ASSERT_EQ(m.models.at('A').copies().size(), 1u);
    EXPECT_EQ(m.models.at('A').copies()[0].second, "de A (cambiado también en Escritorio)");
    // A removes the copy; B sees it gone, and only the newer version stays.
    auto shown = json::parse(*m.local['A']["velumo.tareas"])->as_array();
    // A copy carries a "conflicto" member, which sets it apart from the task it came from. Writing
    // the list without it is how the page removes it.
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [](const auto& t) { return t.as_object().contains("conflicto"); }),
                shown.end());
    m.write('A', kStart + 3000, "velumo.tareas", json::compact(shown));
    m.meet();
    EXPECT_EQ(texts(m.models.at('B').value("velumo.tareas")),
              (std::vector<std::string>{"de B", "leche"}));
    EXPECT_TRUE(m.models.at('B').copies().empty());
}

TEST(SyncMerge, ARecordReadsBackAsWritten) {
    Change c;
    c.stamp = {kStart, 3, "aaaaaaaa-1"};
    c.name = "Escritorio";
    c.key = "velumo.tareas";
    c.item = "x";
    c.prev = Stamp{kStart - 5, 0, "bbbbbbbb-2"};
    c.born = Stamp{kStart - 9, 1, "bbbbbbbb-2"};
    c.value = boost::json::object{{"id", "x"}, {"texto", "pan 🍞"}};
    const auto back = decode(encode(c));
    // The checks below read through the result, so an empty one must end the test.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->stamp, c.stamp);
    EXPECT_EQ(back->prev, c.prev);
    EXPECT_EQ(back->born, c.born);
    EXPECT_EQ(back->value, c.value);
    EXPECT_EQ(back->name, "Escritorio");
    // Broken input must give an empty result: no text, a cut object, an array, a record without
    // "d", one without "t", and one whose "v" is a number.
    for (const char* bad : {"", "{", "[]", R"({"d":"a","k":"x"})", R"({"t":[1,0],"k":"x"})",
                            R"({"t":[1,0],"d":"a","k":"x","v":3})"})
        EXPECT_FALSE(decode(bad)) << bad;
}

TEST(SyncMerge, OwnHeadsAreWhatASnapshotNeeds) {
    Machines m;
    m.write('A', kStart, "velumo.tareas", kBase);
    m.write('A', kStart + 1, "velumo.tareas", tasks({{"x", "pan 2"}, {"y", "leche"}}));
    m.write('A', kStart + 2, "velumo.tareas", tasks({{"x", "pan 3"}, {"y", "leche"}}));
    const auto heads = m.models.at('A').ownHeads();
    // x was written three times and y once, as the later lists leave y unchanged.
    EXPECT_EQ(heads.size(), 2u);  // x's last version and y
    Model fresh("dddddddd-4", "Otro");
    // The record for x follows versions this model has never seen, and must still give the same
    // list.
    fresh.add(heads);
    EXPECT_TRUE(sameValue(fresh.value("velumo.tareas"), m.models.at('A').value("velumo.tareas")));
}

}  // namespace
}  // namespace velumo::sync
