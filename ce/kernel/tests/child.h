// A second process for the tests: this test program run again with
// TAGSTAGE_KERNEL_CHILD naming what it should do (see kernel_child.cpp).
#pragma once

#include <string>
#include <vector>

namespace ce::testing {

class ChildProcess {
  public:
    // Starts the child with `command` and its arguments.
    explicit ChildProcess(const std::vector<std::string>& command);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child wrote ("" at its end of output).
    std::string ReadLine();
    // Closes the child's input: the child's signal to go on.
    void Proceed();
    // Waits for the child and returns its exit code.
    int Wait();

  private:
    int pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffered_;
};

} // namespace ce::testing
