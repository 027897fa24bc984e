// velumo-notas: reads the desktop's note stores for Velumo and prints JSON.
//   velumo-notas carpetas                 the folders: [{id, name, account, count}]
//   velumo-notas notas SINCE FOLDER_ID…   the notes changed at or after SINCE (seconds since
//                                         1970): [{id, folderId, folder, title, body, updated}],
//                                         and formerId where a note's id was another before
// Either prints, on the error output, one line per store with notes it could not read:
//   velumo-notas: ilegibles {"place":"~/.local/share/gnote","count":2}
// and still exits with status 0.
// A store that refuses access makes it print a line with "-1743" on the error output and exit
// with status 3; any other failure exits with status 1 and its description.

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/Utf8.h"
#include "core/XdgDirs.h"
#include "notesource/MemoLists.h"
#include "notesource/NoteFiles.h"

using namespace velumo;
using namespace velumo::notes;
namespace bj = boost::json;

namespace {

constexpr size_t kMaxBodyUnits = 20000;

std::vector<std::unique_ptr<Store>> stores() {
    std::vector<std::unique_ptr<Store>> out;
    out.push_back(std::make_unique<MemoLists>());
    out.push_back(std::make_unique<NoteFiles>("gnote", xdg::dataHome() / "gnote", "Gnote"));
    out.push_back(
        std::make_unique<NoteFiles>("bijiben", xdg::dataHome() / "bijiben", "Notas de GNOME"));
    return out;
}

// The notices of the stores that had notes they could not read.
void reportUnreadable(const std::vector<std::unique_ptr<Store>>& all) {
    for (const auto& store : all)
        if (const auto u = store->unreadable(); u.count > 0)
            std::cerr << "velumo-notas: ilegibles "
                      << bj::serialize(
                             bj::object{{"place", utf8::sanitize(u.place)}, {"count", u.count}})
                      << "\n";
}

bj::array folderRecords() {
    bj::array out;
    auto all = stores();
    for (auto& store : all)
        for (const auto& f : store->folders())
            out.push_back({{"id", utf8::sanitize(f.id)},
                           {"name", utf8::sanitize(f.name)},
                           {"account", utf8::sanitize(f.account)},
                           {"count", f.count}});
    reportUnreadable(all);
    return out;
}

bj::array noteRecords(double since, const std::vector<std::string>& folderIds) {
    bj::array out;
    auto all = stores();
    for (const auto& id : folderIds) {
        for (auto& store : all) {
            if (!store->owns(id)) continue;
            std::string folderName;
            for (const auto& n : store->notes(id, folderName)) {
                if (n.updated < since) continue;
                const std::string body = utf8::sanitize(n.body);
                bj::object record{
                    {"id", utf8::sanitize(n.id)},
                    {"folderId", id},
                    {"folder", utf8::sanitize(folderName)},
                    {"title", utf8::sanitize(n.title)},
                    {"body", std::string(utf8::prefixWithinUtf16Units(body, kMaxBodyUnits))},
                    {"updated", n.updated}};
                if (!n.formerId.empty()) record["formerId"] = utf8::sanitize(n.formerId);
                out.push_back(std::move(record));
            }
            break;
        }
    }
    reportUnreadable(all);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1 && args[0] == "carpetas") {
            std::cout << bj::serialize(folderRecords());
            return 0;
        }
        if (args.size() >= 2 && args[0] == "notas") {
            char* end = nullptr;
            const double since = std::strtod(args[1].c_str(), &end);
            if (end == args[1].c_str() || *end) {
                std::cerr << "velumo-notas: fecha no válida: " << args[1] << "\n";
                return 1;
            }
            std::vector<std::string> ids(args.begin() + 2, args.end());
            for (auto& id : ids) id = utf8::sanitize(id);
            std::cout << bj::serialize(noteRecords(since * 1000, ids));
            return 0;
        }
        std::cerr << "Uso: velumo-notas carpetas | velumo-notas notas DESDE CARPETA…\n";
        return 1;
    } catch (const Refused& e) {
        std::cerr << "velumo-notas: -1743 " << e.what() << "\n";
        return 3;
    } catch (const std::exception& e) {
        std::cerr << "velumo-notas: " << e.what() << "\n";
        return 1;
    }
}
