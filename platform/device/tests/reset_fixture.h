// The reset tests' fixture: a fresh device of a chosen type and platform, the
// fake maker libraries it carries, and one reset run in a child process (a
// reset that succeeds ends it), seen afterwards through its output, exit
// status, journal and log file.
#pragma once

#include "platform/device/device_reset.h"
#include "platform/device/device_type.h"

#include "ce/testing/child_process.h"
#include "ce/testing/fake_vendor_library.h"
#include "ce/testing/fresh_device.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace reset_testing {

struct Setting {
    const char* section;
    const char* key;
    const char* value;
};

struct Library {
    const char* dll;  // the fake's name
    const char* path; // device path below fs/ ("Windows/ITC50.dll")
    std::set<std::string> leftOut = {};
};

struct ResetRun {
    int exitCode = -1;
    std::vector<std::string> output;  // the child's lines: "ResetDevice 0", "OldMethod 1"
    std::vector<std::string> journal; // journal lines
    std::vector<std::string> log;     // "LEVEL: text"
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    return lines;
}

// The log lines without their date, time and thread prefix.
inline std::vector<std::string> LogTexts(const ce::testing::FreshDevice& device) {
    std::vector<std::string> texts;
    for (const std::string& line : platform_testing::LogLines(device)) {
        size_t tab = line.find('\t');
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return texts;
}

// The trace pair of one scope.
inline std::vector<std::string> Trace(const std::string& scope, int number = 0) {
    std::string tail = "[" + scope + "][" + std::to_string(number) + "]";
    return {"EVENT: ENTER " + tail, "EVENT: LEAVE " + tail};
}

// The constructor traces of a vendor class (its base first).
inline std::vector<std::string> Built(const std::string& className) {
    std::vector<std::string> lines = Trace("Reset :DefaultDeviceSpecific");
    for (const std::string& l : Trace("Reset :" + className))
        lines.push_back(l);
    return lines;
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class ResetDevice {
  public:
    // A fast clock: the waits of the procedure pass at once.
    ResetDevice(int type, bool pocketPC) : device_("100000"), type_(type) {
        ce::ProfileSet("Device", "PlatformType", pocketPC ? "PocketPC" : "WinCE");
    }
    ce::testing::FreshDevice& Device() { return device_; }

    void Set(const std::vector<Setting>& settings) {
        for (const Setting& s : settings)
            ce::ProfileSet(s.section, s.key, s.value);
    }
    void Install(const std::vector<Library>& libraries) {
        for (const Library& l : libraries)
            ASSERT_TRUE(
                ce::testing::InstallFakeVendorLibrary(device_.Fs() / l.path, l.dll, l.leftOut))
                << l.dll;
    }
    // job: "device" (DevSpec::ResetDevice, then the legacy procedure when it
    // reports false, as the DM server does) or "old" (the legacy procedure).
    ResetRun Start(int resetType, const std::string& job = "device") {
        ResetRun run;
        {
            ce::testing::ChildProcess child(
                "reset-run", {job, std::to_string(type_), std::to_string(resetType)});
            for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine())
                run.output.push_back(line);
            run.exitCode = child.Wait();
        }
        run.journal = Lines(ce::JournalRead());
        run.log = LogTexts(device_);
        return run;
    }

  private:
    ce::testing::FreshDevice device_;
    int type_;
};

} // namespace reset_testing
