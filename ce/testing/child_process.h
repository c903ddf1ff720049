// A second real process for the tests that need two: this test program run
// again on the same device root (it inherits the environment), doing one job
// and talking to its parent line by line over pipes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ce::testing {

// Jobs register from a static initialiser of their file. A child runs no
// test: after every static initialiser it runs the job named on its command
// and ends the process with the job's result.
using ChildJob = int (*)();
std::map<std::string, ChildJob>& ChildJobs();
bool RegisterChildJob(const char* name, ChildJob job);

// In the child: its command (the job's name, then its arguments).
const std::vector<std::string>& ChildCommand();
// In the child: one line to the parent; one line from it ("" once the parent
// closed its side); waiting until the parent closed its side.
void TellParent(const std::string& line);
std::string HearParent();
void AwaitParentClose();

class ChildProcess {
  public:
    // Starts the child on job, with its arguments.
    explicit ChildProcess(const std::string& job, const std::vector<std::string>& args = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // The next line the child wrote, without LF ("" at its end of output).
    std::string ReadLine();
    // Lines until (and without) the one equal to last, or the end of output.
    std::vector<std::string> ReadUntil(const std::string& last);
    void WriteLine(const std::string& line);
    // Closes the child's input: the child's signal to go on.
    void Proceed();
    // Closes the child's input, waits for it and returns its exit code
    // (128 + the signal when a signal ended it).
    int Wait();

  private:
    int pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    int code_ = -1;
    std::string buffered_;
};

} // namespace ce::testing
