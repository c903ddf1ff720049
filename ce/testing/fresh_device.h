// Test fixture: a fresh device root in a temporary folder (under $TMPDIR),
// optionally with a fast clock. Restores the device root and the clock scale when it goes.
#pragma once

#include "ce/testing/clock_scale.h"
#include "ce/testing/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ce::testing {

class FreshDevice {
  public:
    explicit FreshDevice(const char* clockScale = nullptr) {
        root_ = MakeTempFolder("tagstage-dev-");
        if (root_.empty()) root_ = TempRoot() / "tagstage-dev-fallback";
        std::filesystem::create_directories(root_ / "fs");
        const char* old = std::getenv("TAGSTAGE_DEVICE_ROOT");
        hadRoot_ = old != nullptr;
        if (old) oldRoot_ = old;
        ::setenv("TAGSTAGE_DEVICE_ROOT", root_.c_str(), 1);
        if (clockScale) {
            const char* oldScale = std::getenv("TAGSTAGE_CLOCK_SCALE");
            setScale_ = true;
            hadScale_ = oldScale != nullptr;
            if (oldScale) oldScale_ = oldScale;
            ::setenv("TAGSTAGE_CLOCK_SCALE", clockScale, 1); // for child processes
            SetClockScale(clockScale);
        }
    }
    ~FreshDevice() {
        if (hadRoot_)
            ::setenv("TAGSTAGE_DEVICE_ROOT", oldRoot_.c_str(), 1);
        else
            ::unsetenv("TAGSTAGE_DEVICE_ROOT");
        // The fast clock ends with the device: later tests of the program keep
        // the host's pace.
        if (setScale_ && hadScale_) {
            ::setenv("TAGSTAGE_CLOCK_SCALE", oldScale_.c_str(), 1);
            SetClockScale(oldScale_.c_str());
        } else if (setScale_) {
            ::unsetenv("TAGSTAGE_CLOCK_SCALE");
            SetClockScale(nullptr);
        }
        std::error_code ec;
        if (!std::getenv("TAGSTAGE_KEEP_DEVICE")) std::filesystem::remove_all(root_, ec);
    }
    FreshDevice(const FreshDevice&) = delete;
    FreshDevice& operator=(const FreshDevice&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Fs() const { return root_ / "fs"; }

  private:
    std::filesystem::path root_;
    std::string oldRoot_;
    bool hadRoot_ = false;
    std::string oldScale_;
    bool setScale_ = false;
    bool hadScale_ = false;
};

} // namespace ce::testing
