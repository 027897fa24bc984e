#pragma once
// Images dropped on Inspiración from another program: each copied into the images folder under a
// new name, off the main thread, and answered like a pasted image (imgSaved with the req the page
// gave its tile). Main thread; the copies run on the background pool.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/PushChannel.h"
#include "platform/Executor.h"

namespace velumo {

class ImageDrops {
  public:
    struct Deps {
        Executor& executor;
        PushChannel& push;
        // Gives the images folder (resolved on the main thread).
        std::function<std::filesystem::path()> imagesFolder;
    };
    explicit ImageDrops(Deps deps);

    // A picture the page shows from the images folder: PNG, JPEG, GIF or WebP, by its extension.
    static bool isImage(const std::filesystem::path& file);

    // Saves `images[i]` for `reqs[i]`, as far as both go.
    void save(const std::vector<std::filesystem::path>& images,
              const std::vector<std::string>& reqs);

  private:
    Executor& executor_;
    PushChannel& push_;
    std::function<std::filesystem::path()> imagesFolder_;
    InFlight inFlight_;
};

}  // namespace velumo
