// Two real Syncthing instances on 127.0.0.1 (tests/support/SyncthingPair.h): what one writes in
// its folder reaches the other, and what both write while one is stopped is on both once it is
// back. They talk to each other and to nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/SyncthingPair.h"
#include "tests/support/Waits.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using testing::SyncthingPair;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}
std::string read(const fs::path& path) {
    return testing::syncthing_detail::readAll(path);
}

TEST(SyncthingPairTest, AFileWrittenOnEitherSideReachesTheOtherOverTheLoopbackOnly) {
    SyncthingPair pair;
    ASSERT_TRUE(pair.started()) << read(pair.side(0).log()) << read(pair.side(1).log());
    ASSERT_TRUE(pair.waitConnected()) << read(pair.side(0).log()) << read(pair.side(1).log());
    // Listening and connected only on 127.0.0.1, no discovery or other datagrams at all. Each
    // listens on its API and sync ports (their connection may be replaced while we look).
    const auto sockets = pair.sockets();
    for (int side : {0, 1})
        for (int port : {pair.side(side).guiPort(), pair.side(side).syncPort()}) {
            const std::string local = " 127.0.0.1:" + std::to_string(port) + " ";
            EXPECT_TRUE(std::any_of(sockets.begin(), sockets.end(),
                                    [&](const std::string& line) {
                                        return line.starts_with("tcp LISTEN") &&
                                               line.find(local) != std::string::npos;
                                    }))
                << local << " " << ::testing::PrintToString(sockets);
        }
    for (const auto& line : sockets) EXPECT_TRUE(SyncthingPair::onLoopbackOnly(line)) << line;

    struct Case {
        int from;
        std::string path, text;
    };
    for (const Case& c : {Case{0, "uno.txt", "de a"}, Case{1, "dir/dos.txt", "de b\n🍞"},
                          Case{0, "dir/tres.txt", std::string(300000, 'x')}}) {
        SCOPED_TRACE(c.path);
        write(pair.folder(c.from) / c.path, c.text);
        const fs::path there = pair.folder(1 - c.from) / c.path;
        EXPECT_TRUE(testing::waitFor([&] { return fs::exists(there) && read(there) == c.text; },
                                     3 * testing::kPatience))
            << read(pair.side(0).log()) << read(pair.side(1).log());
    }
    EXPECT_TRUE(pair.waitInStep()) << read(pair.side(0).log()) << read(pair.side(1).log());
    EXPECT_EQ(pair.files(0).size(), 3u);
    for (const auto& line : pair.sockets())
        EXPECT_TRUE(SyncthingPair::onLoopbackOnly(line)) << line;
}

TEST(SyncthingPairTest, WhatBothSidesWriteWhileOneIsStoppedIsOnBothOnceItIsBack) {
    SyncthingPair pair;
    ASSERT_TRUE(pair.started()) << read(pair.side(0).log()) << read(pair.side(1).log());
    ASSERT_TRUE(pair.waitConnected());
    write(pair.folder(0) / "a/registro", "a1\n");
    write(pair.folder(1) / "b/registro", "b1\n");
    ASSERT_TRUE(pair.waitInStep());

    pair.stop(1);
    // Each side appends to its own file and adds new ones; nobody writes the other's files.
    append(pair.folder(0) / "a/registro", "a2\n");
    write(pair.folder(0) / "a/nuevo", "solo en a");
    append(pair.folder(1) / "b/registro", "b2\n");
    write(pair.folder(1) / "b/nuevo", "solo en b");
    ASSERT_TRUE(pair.start(1)) << read(pair.side(1).log());
    ASSERT_TRUE(pair.waitInStep()) << read(pair.side(0).log()) << read(pair.side(1).log());

    const std::map<std::string, std::string> expected = {{"a/registro", "a1\na2\n"},
                                                         {"a/nuevo", "solo en a"},
                                                         {"b/registro", "b1\nb2\n"},
                                                         {"b/nuevo", "solo en b"}};
    EXPECT_EQ(pair.files(0), expected);
    EXPECT_EQ(pair.files(1), expected);
}

}  // namespace
}  // namespace velumo
