// The child side of ChildProcess, built into each test program that starts one.
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

// In a child started by ChildProcess: the job it was started for. In the
// ordinary test run there is none and nothing happens.
TEST(PlatformChild, Job) {
    const char* name = std::getenv("TAGSTAGE_PLATFORM_CHILD");
    if (!name) return;
    auto job = platform_testing::ChildJobs().find(name);
    std::fflush(nullptr);
    ::_exit(job == platform_testing::ChildJobs().end() ? 99 : job->second());
}
