// The sftp driver's command line: the usage when asked for and for each
// command line it cannot run.
#include "tools/sshdrv/tests/driver_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sshdrv_testing;

// Asked for, the usage goes to standard output with status 0; a command line
// the driver cannot run shows it on standard error, after a line naming the
// fault, with status 2. Nothing connects and no command is read.
TEST(SftpdrvUsage, UsageAndBadCommandLines) {
    char tmpl[] = "/tmp/sftpdrv-usage-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "device" / "fs");
    const std::string usage = "usage: sftpdrv [-b FILE] [-hostkeys FILE]";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* fault; // the line before the usage on standard error
    } cases[] = {
        {{"-h"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"-v", "--help", "127.0.0.1"}, 0, ""},
        {{}, 2, ""},
        {{"-bogus", "127.0.0.1"}, 2, "sftpdrv: unknown option \"-bogus\"\n"},
        {{"127.0.0.1", "-P"}, 2, "sftpdrv: option requires an argument: \"-P\"\n"},
        {{"127.0.0.1", "22", "extra"}, 2, "sftpdrv: unexpected argument \"extra\"\n"},
        {{"-b", "/no/such/batch"}, 2, "sftpdrv: unable to open batch file \"/no/such/batch\"\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        std::vector<std::string> argv = {SFTPDRV_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child driver;
        driver.Start(argv, dir / "out", (dir / "device").string(), dir / "err");
        EXPECT_EQ(driver.Wait(), c.code);
        std::string out = Read(dir / "out"), err = Read(dir / "err");
        const std::string& shown = c.code == 0 ? out : err;
        const std::string& other = c.code == 0 ? err : out;
        EXPECT_EQ(shown.rfind(c.fault + usage, 0), 0u) << shown;
        EXPECT_NE(shown.find("Exit status: 0 every command succeeded, 1 a command or the "
                             "connection failed,"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(other, "");
        EXPECT_EQ((out + err).find("vrsftp"), std::string::npos) << out << err;
    }
    fs::remove_all(dir);
}

} // namespace
