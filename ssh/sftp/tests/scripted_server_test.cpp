// Replies that sftp-server never sends, from the scripted server: each
// malformed or unexpected reply gives its text, a transfer that met an
// error fails, and request ids are reused lowest first.
#include "ssh/sftp/tests/sftp_fixture.h"

#include <algorithm>
#include <fstream>

namespace sftp_test {
namespace {

using Lines = std::vector<std::string>;

class ScriptedTest : public SftpTest {
  protected:
    std::string Home() { return fs::canonical(Server()).string(); }
};

TEST_F(ScriptedTest, VersionRepliesThatEndTheStart) {
    struct Case {
        const char* fault;
        const char* text;
    };
    const Case cases[] = {
        {"init=v4", "remote protocol is more advanced than we support"},
        {"init=not-version", "did not receive FXP_VERSION"},
        {"init=short-version", "malformed FXP_VERSION packet"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(OpenScripted({c.fault}));
        EXPECT_TRUE(Printed(std::string("Fatal: unable to initialise SFTP: ") + c.text))
            << c.fault << AllPrinted();
        sftpcli_disconnect();
        TakeLines();
    }
}

TEST_F(ScriptedTest, HomeDirectoryThatCannotBeResolved) {
    struct Case {
        const char* fault;
        const char* text;
    };
    const Case cases[] = {
        {"realpath=status:2", "no such file or directory"},
        {"realpath=count2", "REALPATH did not return name count of 1"},
        {"realpath=short-name", "REALPATH returned malformed FXP_NAME"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenScripted({c.fault})) << AllPrinted();
        EXPECT_TRUE(Printed(std::string("Warning: failed to resolve home directory: ") + c.text))
            << c.fault << AllPrinted();
        EXPECT_EQ(Run("pwd"), 1);
        EXPECT_TRUE(Printed("Remote directory is ."));
        sftpcli_disconnect();
        TakeLines();
    }
}

TEST_F(ScriptedTest, MalformedRepliesGiveTheirTexts) {
    struct Case {
        const char* fault;
        const char* command;
        std::string text; // after the home directory where it starts with "/"
    };
    const Case cases[] = {
        {"open=short-handle", "get f", "/f: open for read: OPEN returned malformed FXP_HANDLE"},
        {"opendir=short-handle", "cd .", "Directory @: OPENDIR returned malformed FXP_HANDLE"},
        {"stat=short-attrs", "chmod 644 f", "get attrs for @/f: malformed SSH_FXP_ATTRS packet"},
        {"read=short-data", "get f",
         "error while reading: READ returned malformed SSH_FXP_DATA packet"},
        {"read=long-data", "get f", "error while reading: READ returned more bytes than requested"},
        {"read=short-read", "get f",
         "error while reading: received a short buffer from FXP_READ, but not at EOF"},
        {"readdir=count-beyond", "ls", "Reading directory .: malformed FXP_NAME packet"},
        {"readdir=short-entry", "ls", "Reading directory .: malformed FXP_NAME packet"},
        {"mkdir=status:9", "mkdir d", "mkdir @/d: unknown error code"},
        {"mkdir=not-status", "mkdir d", "mkdir @/d: expected FXP_STATUS packet"},
        {"mkdir=short-status", "mkdir d", "mkdir @/d: malformed FXP_STATUS packet"},
        {"stat=wrong-id", "chmod 644 f", "get attrs for @/f: request ID mismatch"},
        {"fstat=nosize", "reput f", "read size of @/f: size was not given"},
    };
    WriteBytes(Server() / "f", Pattern(70000));
    WriteBytes(Local() / "f", Pattern(70000));
    for (const Case& c : cases) {
        fs::remove(Server() / "d");
        ASSERT_TRUE(OpenScripted({c.fault})) << AllPrinted();
        TakeLines();
        EXPECT_EQ(Run(c.command), 0) << c.fault;
        std::string want = c.text[0] == '/' ? Home() + c.text : c.text;
        size_t at = want.find('@');
        if (at != std::string::npos) want.replace(at, 1, Home());
        EXPECT_TRUE(Printed(want)) << c.fault << "\n" << AllPrinted();
        sftpcli_disconnect();
    }
}

TEST_F(ScriptedTest, ShortReadAtEndOfFileIsNoError) {
    // A 100-byte file: the first read returns what there is, the second
    // the end of the file.
    WriteBytes(Server() / "f", Pattern(100));
    ASSERT_TRUE(OpenScripted({}));
    ASSERT_EQ(Run("get f"), 1) << AllPrinted();
    EXPECT_EQ(ReadBytes(Local() / "f"), Pattern(100));
}

TEST_F(ScriptedTest, TransfersThatMetAnErrorFail) {
    for (const char* n : {"a.txt", "b.txt"})
        WriteBytes(Server() / n, Pattern(40000, n[0]));
    WriteBytes(Local() / "up", Pattern(40000));
    struct Case {
        const char* fault;
        const char* command;
        const char* text;
    };
    const Case cases[] = {
        {"close=fail", "get a.txt", "error while closing: failure"},
        {"close=fail", "put up", "error while closing: failure"},
        {"write#3=status:4", "put up", "error while writing: failure"},
        {"read#1=short-data", "get a.txt",
         "error while reading: READ returned malformed SSH_FXP_DATA packet"},
        // The group stops at the file that failed.
        {"close=fail", "mget *.txt", "error while closing: failure"},
    };
    for (const Case& c : cases) {
        fs::remove(Local() / "b.txt");
        ASSERT_TRUE(OpenScripted({c.fault})) << AllPrinted();
        TakeLines();
        EXPECT_EQ(Run(c.command), 0) << c.fault << " " << c.command;
        EXPECT_TRUE(Printed(c.text)) << c.fault << "\n" << AllPrinted();
        EXPECT_FALSE(fs::exists(Local() / "b.txt")) << c.command;
        sftpcli_disconnect();
    }
}

TEST_F(ScriptedTest, OverlongPacketLengthEndsTheSession) {
    ASSERT_TRUE(OpenScripted({"opendir=huge"}));
    TakeLines();
    EXPECT_EQ(Run("ls"), 0);
    EXPECT_TRUE(Printed("Unable to open .: received an SFTP packet length of 4294967280, above "
                        "the limit of 262144; the session is ended"))
        << AllPrinted();
    EXPECT_FALSE(sftpcli_connected());
    EXPECT_EQ(Run("pwd"), 0);
    EXPECT_TRUE(Printed("vrsftp: not connected to a host; use \"open host.name\""));
}

TEST_F(ScriptedTest, ChmodThatChangesNothingSendsNothing) {
    WriteBytes(Server() / "f", "x");
    fs::permissions(Server() / "f", fs::perms(0755));
    ASSERT_TRUE(OpenScripted({}));
    ASSERT_EQ(Run("chmod go-w f"), 1);
    ASSERT_EQ(Run("chmod g+w f"), 1);
    std::ifstream log(ScriptLog());
    std::vector<std::string> ops;
    for (std::string line; std::getline(log, line);)
        ops.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "stat"), 2);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "setstat"), 1);
    EXPECT_EQ(fs::status(Server() / "f").permissions(), fs::perms(0775));
}

TEST_F(ScriptedTest, LowestFreeRequestIdIsReusedWhileOthersAreOutstanding) {
    WriteBytes(Server() / "f", Pattern(2 * 1048576 + 5));
    // The reply to the first READ (id 256) waits for three more replies.
    ASSERT_TRUE(OpenScripted({"read=hold"}));
    ASSERT_EQ(Run("get f"), 1) << AllPrinted();
    EXPECT_EQ(FileHash(Local() / "f"), FileHash(Server() / "f"));
    std::vector<int> reads;
    std::ifstream log(ScriptLog());
    for (std::string op; log >> op;) {
        if (op == "init") continue;
        int id;
        log >> id;
        if (op == "read") reads.push_back(id);
    }
    ASSERT_GT(reads.size(), 36u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(reads[static_cast<size_t>(i)], 256 + i);
    // 257, 258 and 259 came back first: their ids go out again, 256 last.
    EXPECT_EQ(reads[32], 257);
    EXPECT_EQ(reads[33], 258);
    EXPECT_EQ(reads[34], 259);
    EXPECT_EQ(reads[35], 256);
}

} // namespace
} // namespace sftp_test
