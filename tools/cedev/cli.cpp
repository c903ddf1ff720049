#include "tools/cedev/cli.h"

#include "ce/ce.h"
#include "tools/cedev/init.h"
#include "tools/cedev/reg_dump.h"
#include "tools/cedev/install.h"
#include "tools/cedev/wifi.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace cedev {

namespace {

const char kUsage[] = "usage:\n"
                      "  cedev init ROOT\n"
                      "  cedev reg dump ROOT [KEY]\n"
                      "  cedev reg import ROOT FILE\n"
                      "  cedev profile get ROOT SECTION KEY\n"
                      "  cedev profile set ROOT SECTION KEY VALUE\n"
                      "  cedev journal ROOT\n"
                      "  cedev install ROOT LIBRARY\n"
                      "  cedev wifi ROOT\n";

struct Context {
    std::ostream& out;
    std::ostream& err;

    int Fail(const std::string& message) {
        err << "cedev: " << message << "\n";
        return 1;
    }
    int Usage(const std::string& message) {
        err << "cedev: " << message << "\n" << kUsage;
        return 2;
    }
};

// Every command works on ROOT alone: it becomes this process's device root.
bool UseRoot(const std::string& arg, bool create, Context& c) {
    std::error_code ec;
    fs::path root = fs::absolute(arg, ec);
    if (arg.empty() || ec) {
        c.Usage("bad device root \"" + arg + "\"");
        return false;
    }
    if (create) {
        fs::create_directories(root, ec);
        if (ec) {
            c.Fail("cannot create " + root.string() + ": " + ec.message());
            return false;
        }
    } else if (!fs::is_directory(root, ec)) {
        c.Fail(root.string() + " is not a device root (no such folder; see cedev init)");
        return false;
    }
    ::setenv("TAGSTAGE_DEVICE_ROOT", root.c_str(), 1);
    return true;
}

// A regular file only: a folder opens as an empty text on Linux.
bool ReadFile(const fs::path& p, std::string& text, std::string& why) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        why = "no such file";
        return false;
    }
    if (!fs::is_regular_file(st)) {
        why = fs::is_directory(st) ? "is a folder, not a file" : "is not a regular file";
        return false;
    }
    why = "cannot read it";
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return !in.bad();
}

// Section and key names that profile.ini can hold on one line.
bool ProfileNameOk(const std::string& s, const char* forbidden) {
    return !s.empty() && s.find_first_of(forbidden) == std::string::npos &&
           s.find_first_of("\r\n") == std::string::npos && s.front() != ' ' && s.back() != ' ';
}

int Init(const std::vector<std::string>& a, Context& c) {
    if (a.size() != 2) return c.Usage("init takes ROOT");
    if (!UseRoot(a[1], true, c)) return 1;
    std::string error;
    if (!InitDevice(ce::DeviceRoot(), error)) return c.Fail(error);
    return 0;
}

int Reg(const std::vector<std::string>& a, Context& c) {
    if (a.size() >= 3 && a[1] == "dump" && a.size() <= 4) {
        std::optional<KeyPath> key;
        std::string error;
        if (a.size() == 4) {
            key.emplace();
            if (!ParseKeyPath(a[3], *key, error)) return c.Usage("bad KEY: " + error);
        }
        if (!UseRoot(a[2], false, c)) return 1;
        std::string text;
        if (!DumpRegistry(key, text, error)) return c.Fail(error);
        c.out << text;
        return 0;
    }
    if (a.size() == 4 && a[1] == "import") {
        std::string text, error, why;
        if (!ReadFile(a[3], text, why)) return c.Fail("cannot import " + a[3] + ": " + why);
        std::vector<RegOp> ops;
        ParseError bad;
        // The whole file is checked before anything changes.
        if (!ParseRegText(text, ops, bad))
            return c.Fail(a[3] + ":" + std::to_string(bad.line) + ": " + bad.message);
        if (!UseRoot(a[2], false, c)) return 1;
        if (!ApplyRegOps(ops, error)) return c.Fail(a[3] + ": " + error);
        return 0;
    }
    return c.Usage("reg takes dump ROOT [KEY] or import ROOT FILE");
}

int Profile(const std::vector<std::string>& a, Context& c) {
    bool get = a.size() == 5 && a[1] == "get";
    bool set = a.size() == 6 && a[1] == "set";
    if (!get && !set)
        return c.Usage("profile takes get ROOT SECTION KEY or set ROOT SECTION KEY VALUE");
    const std::string& section = a[3];
    const std::string& key = a[4];
    if (!ProfileNameOk(section, "[]") || !ProfileNameOk(key, "=;#["))
        return c.Usage("bad section or key name");
    if (set && a[5].find_first_of("\r\n") != std::string::npos)
        return c.Usage("a profile value is one line");
    if (!UseRoot(a[2], false, c)) return 1;
    if (set) {
        ce::ProfileSet(section, key, a[5]);
        return 0;
    }
    if (!ce::ProfileHas(section, key)) return c.Fail("no " + key + " in [" + section + "]");
    c.out << ce::ProfileGet(section, key) << "\n";
    return 0;
}

int Journal(const std::vector<std::string>& a, Context& c) {
    if (a.size() != 2) return c.Usage("journal takes ROOT");
    if (!UseRoot(a[1], false, c)) return 1;
    c.out << ce::JournalRead();
    return 0;
}

int Install(const std::vector<std::string>& a, Context& c) {
    if (a.size() != 3) return c.Usage("install takes ROOT LIBRARY");
    if (!UseRoot(a[1], false, c)) return 1;
    std::string error;
    if (!InstallLibrary(a[2], error)) return c.Fail(error);
    return 0;
}

int Wifi(const std::vector<std::string>& a, Context& c) {
    if (a.size() != 2) return c.Usage("wifi takes ROOT");
    if (!UseRoot(a[1], false, c)) return 1;
    c.out << WifiReport();
    return 0;
}

} // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Context c{out, err};
    if (args.empty()) return c.Usage("no command");
    const std::string& command = args[0];
    if (command == "init") return Init(args, c);
    if (command == "reg") return Reg(args, c);
    if (command == "profile") return Profile(args, c);
    if (command == "journal") return Journal(args, c);
    if (command == "install") return Install(args, c);
    if (command == "wifi") return Wifi(args, c);
    return c.Usage("unknown command \"" + command + "\"");
}

} // namespace cedev
