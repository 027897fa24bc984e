/*
 * Saves image files dropped from the desktop into the images folder and checks the answer pushed
 * for each. save() takes a list of paths and a list of reqs, pairs them by position, and works
 * through the fake executor. replies() runs that executor and gathers the imgSaved pushes by req.
 * The files come from a folder in the temporary home outside the images folder, so a copy can be
 * told from its source.
 */
#include "capture/ImageDrops.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/AtomicFile.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

class ImageDropsTest : public ::testing::Test {
  protected:
    fs::path images() const { return home.dataFolder() / "Inspiración"; }
    fs::path outside(const std::string& name, const std::string& bytes) {
        const fs::path p = home.path() / "Imágenes" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The imgSaved replies pushed so far, by req.
    std::map<std::string, bj::object> replies() {
        fake.executor.runUntilIdle();
        std::map<std::string, bj::object> out;
        for (const auto& m : testing::takePushes(page.scripts))
            if (const auto* r = m.if_contains("imgSaved"))
                out[std::string(r->at("req").as_string())] = r->as_object();
        return out;
    }

    testing::TempHome home;
    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    // Built from the executor, the channel and the home, so it is declared after them and
    // destroyed before them.
    ImageDrops drops{
        {.executor = fake.executor, .push = channel, .imagesFolder = [this] { return images(); }}};
};

TEST_F(ImageDropsTest, ImagesAreTheKindsThePageShows) {
    // The last extension decides, in either case. A bare "png" has no extension, and "i.png.txt"
    // counts as text.
    for (const char* name : {"a.png", "b.JPG", "c.jpeg", "d.gif", "e.webp"})
        EXPECT_TRUE(ImageDrops::isImage(name)) << name;
    for (const char* name : {"f.pdf", "g.svg", "h.heic", "png", "i.png.txt", ""})
        EXPECT_FALSE(ImageDrops::isImage(name)) << name;
}

TEST_F(ImageDropsTest, EachImageIsCopiedUnderANewNameAndAnsweredUnderItsReq) {
    const auto playa = outside("playa.JPEG", "jpeg de la playa");
    const auto mapa = outside("mapa.png", "png del mapa");
    // Two good images, one path that does not exist and one file of a kind not accepted. A failure
    // is answered under its own req and does not stop the others.
    drops.save({playa, mapa, home.path() / "no existe.png", outside("acta.pdf", "%PDF")},
               {"r1", "r2", "r3", "r4"});
    auto got = replies();
    ASSERT_EQ(got.size(), 4u);
    const std::string first(got["r1"].at("file").as_string());
    EXPECT_TRUE(first.ends_with(".jpg")) << first;
    // 36 characters of UUID and four of extension; ".JPEG" is stored as ".jpg".
    EXPECT_EQ(first.size(), 36u + 4u);  // a lower-case UUID, as a pasted image gets
    EXPECT_EQ(readFile(images() / first), "jpeg de la playa");
    const std::string second(got["r2"].at("file").as_string());
    EXPECT_TRUE(second.ends_with(".png"));
    EXPECT_EQ(readFile(images() / second), "png del mapa");
    for (const char* req : {"r3", "r4"})
        EXPECT_EQ(got[req],
                  (bj::object{{"req", req}, {"error", "No he podido guardar la imagen"}}));
    EXPECT_TRUE(fs::exists(playa));  // copied, not moved
    // More reqs than images, or the other way round: only the pairs.
    drops.save({mapa}, {"r5", "r6"});
    // Here playa has no req, and in the call above r6 has no image. Both are left out without an
    // error reply, so two answers come from the two calls.
    drops.save({mapa, playa}, {"r7"});
    got = replies();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(got.contains("r5") && got.contains("r7"));
}

TEST_F(ImageDropsTest, NothingIsSavedOrAnsweredOnceTheDropsAreGone) {
    const auto mapa = outside("mapa.png", "png");
    {
        ImageDrops gone{{.executor = fake.executor, .push = channel, .imagesFolder = [this] {
                             return images();
                         }}};
        // The block ends before the executor has run, so the queued work finds its owner gone.
        gone.save({mapa}, {"r1"});
    }
    EXPECT_TRUE(replies().empty());
    // The folder may have been created, but it must hold nothing.
    EXPECT_FALSE(fs::exists(images()) && !fs::is_empty(images()));
}

}  // namespace
}  // namespace velumo
