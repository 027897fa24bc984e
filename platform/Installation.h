#pragma once
// A build run by its developer makes itself known to the desktop, so that it shows in the
// application list; an installed program does nothing. Main thread; never stops the launch.

namespace velumo {

class Installation {
  public:
    virtual ~Installation() = default;
    virtual void installIntoApplications() = 0;
};

}  // namespace velumo
