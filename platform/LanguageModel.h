#pragma once
// A language model on the person's own machine. Called on the main thread; every answer comes on
// the main thread, through answerOnMain, and none comes once its request is cancelled (which
// also stops the work).

#include <functional>
#include <optional>
#include <string>

#include "platform/Executor.h"

namespace velumo {

enum class ModelAvailability {
    available,
    notEnabled,    // no model server runs on this machine
    notReady,      // the server is still loading its model
    modelMissing,  // the server does not have the model the settings name
    noModel,       // the server has no model at all
    serverFailed,  // the server answered with an error of its own
    unsupported,   // anything else
};

class LanguageModel {
  public:
    virtual ~LanguageModel() = default;
    virtual Request availability(std::function<void(ModelAvailability)> done) = 0;
    // One fresh conversation: the instructions, then the prompt exactly as given, no sampling
    // options. `partial` gets the answer so far as it grows; `done` the whole answer, or nullopt
    // when there is none (no model, an error, no answer within the model's time limit), after
    // the last `partial`.
    virtual Request respond(const std::string& instructions, const std::string& prompt,
                            std::function<void(const std::string& soFar)> partial,
                            std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace velumo
