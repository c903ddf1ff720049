// The test server's enrolment scenario (tools/dsserver/enrolment.py) as a
// real process on a free loopback port: it prepares its certificates, file
// and packages in a folder of the device root and records what it sees.
#pragma once

#include "tools/testing/ds_test_server.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace e2e {

class EnrolmentServer {
  public:
    // work: the scenario's folder; more: further options (--udp-answer).
    EnrolmentServer(const std::filesystem::path& work, const std::vector<std::string>& more = {})
        : work_(work) {
        std::filesystem::create_directories(work_);
        std::string tools = std::string(TAGSTAGE_TEST_SOURCE_DIR) + "/tools";
        std::vector<std::string> args = {
            TAGSTAGE_TEST_PYTHON, "-m",   "dsserver.enrolment", "--work", work_.string(),
            "--port-file",        Port(), "--record",           Record()};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (work_ / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, tools.c_str());
        if (posix_spawnp(&pid_, TAGSTAGE_TEST_PYTHON, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Making the certificates and packages takes a few host seconds.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < until) {
            std::ifstream in(Port());
            int port = 0;
            if (in >> port)
                port_ = port;
            else if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~EnrolmentServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    EnrolmentServer(const EnrolmentServer&) = delete;
    EnrolmentServer& operator=(const EnrolmentServer&) = delete;

    bool Started() const { return port_ > 0; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& Work() const { return work_; }
    std::string Errors() const {
        std::ifstream in(work_ / "stderr");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    dsserver_test::Events Read() const {
        dsserver_test::Events out;
        std::ifstream in(Record());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line.back() == '}') out.emplace_back(line);
        return out;
    }

  private:
    std::string Port() const { return (work_ / "port").string(); }
    std::string Record() const { return (work_ / "record.jsonl").string(); }

    std::filesystem::path work_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace e2e
