#pragma once
// Extracts the text of PDF documents and images of the library in the background, one job per
// file on the utility pool, and keeps the results in the text index. Main thread only, except the
// jobs, which work on their own copies; a job that ends after the extractor is gone is dropped,
// and one that has not begun then never runs.

#include <filesystem>

#include "files/FilesLibrary.h"

namespace velumo {

class TextExtractor {
  public:
    enum class Kind { none, pdf, image };
    static Kind kindOf(const std::filesystem::path& file);

    struct Deps {
        Executor& executor;
        TextExtraction& engines;
        FilesLibrary& files;  // the owner
    };
    explicit TextExtractor(Deps deps)
        : executor_(deps.executor), engines_(deps.engines), files_(deps.files) {}
    void extractText(const std::filesystem::path& file);
    // Every file of the folder that has no entry in the index yet.
    void scanFolderForText();

  private:
    Executor& executor_;
    TextExtraction& engines_;
    FilesLibrary& files_;
    InFlight inFlight_;  // last: the jobs are cancelled first
};

}  // namespace velumo
