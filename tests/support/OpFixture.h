#pragma once
// A subsystem under test on the fakes: the main page's messages go in through `post`, and what
// was pushed to the page comes back from `pushes` once the queues are idle. The subsystem, a
// member of the derived fixture, registers its ops with `dispatcher`.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <vector>

#include "bridge/Dispatcher.h"
#include "bridge/PushChannel.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"

namespace velumo::testing {

class OpFixture : public ::testing::Test {
  protected:
    std::vector<boost::json::object> pushes() {
        fake.executor.runUntilIdle();
        return takePushes(page.scripts);
    }
    void post(const boost::json::object& body) {
        dispatcher.handleMessage(
            {.body = body, .isMainFrame = true, .frameURL = "file:///p/index.html"}, Page::main);
    }

    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    Dispatcher dispatcher;
};

}  // namespace velumo::testing
