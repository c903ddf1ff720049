// Key files made by ssh-keygen and written by tools/keyfile/write_keyfile.py:
// every variant loads with its comment and signs; each refusal gives its
// text; every file kind is classified.
#include "ssh/keyfile/keyfile.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

int Shell(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// The RSA and DSA keys of ssh-keygen, made once for the suite.
class KeyFile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tagstage-keys-XXXXXX";
        keys_ = ::mkdtemp(tmpl);
        ASSERT_EQ(Shell("ssh-keygen -q -t rsa -b 1024 -N '' -m PEM -f " + keys_ + "/rsa"), 0);
        ASSERT_EQ(Shell("ssh-keygen -q -t dsa -N '' -f " + keys_ + "/dsa"), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(keys_); }

    // Writes the key in a format; returns the device path.
    std::string Write(const std::string& key, const std::string& options, const std::string& name) {
        fs::path out = device_.Fs() / name;
        std::string cmd = TAGSTAGE_TEST_PYTHON " " TAGSTAGE_TEST_SOURCE_DIR
                                               "/tools/keyfile/write_keyfile.py " +
                          options + " " + keys_ + "/" + key + " " + out.string();
        EXPECT_EQ(Shell(cmd), 0) << cmd;
        return "\\" + name;
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        WriteHostFile(device_.Fs() / name, bytes);
        return "\\" + name;
    }
    std::string Bytes(const std::string& path) {
        return ReadHostFile(device_.Fs() / path.substr(1));
    }

    static std::string keys_;
    ce::testing::FreshDevice device_;
};
std::string KeyFile::keys_;

void Replace(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The value of a header line.
std::string Field(const std::string& text, const std::string& key) {
    size_t at = text.find(key + ": ");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return text.substr(at, text.find('\r', at) - at);
}

void ExpectSigns(const ssh2_userkey* key) {
    const char data[] = "signed data";
    int siglen = 0;
    unsigned char* sig = key->alg->sign(key->data, data, int(sizeof data), &siglen);
    ASSERT_NE(sig, nullptr);
    EXPECT_TRUE(key->alg->verifysig(key->data, reinterpret_cast<const char*>(sig), siglen, data,
                                    int(sizeof data)));
    std::free(sig);
}

TEST_F(KeyFile, EveryWrittenVariantLoadsWithItsComment) {
    struct Case {
        const char* key;
        const char* options;
        const char* passphrase;
    } cases[] = {
        {"rsa", "--format v2", nullptr},
        {"rsa", "--format v2 --passphrase 'open sesame'", "open sesame"},
        {"dsa", "--format v2", nullptr},
        {"dsa", "--format v2 --passphrase 'open sesame'", "open sesame"},
        {"rsa", "--format v1", nullptr},
        {"rsa", "--format v1 --passphrase pw", "pw"},
        {"dsa", "--format v1 --hash", nullptr},
        {"dsa", "--format v1 --passphrase pw", "pw"},
        {"rsa", "--format v1 --hash --passphrase pw", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.options);
        std::string path = Write(c.key, std::string(c.options) + " --comment 'my key'", "k.key");
        EXPECT_EQ(keyfile_detect_type(path.c_str()), SSH_KEYTYPE_SSH2);
        EXPECT_EQ(keyfile2_is_encrypted(path.c_str()), c.passphrase != nullptr);
        const char* error = nullptr;
        const char* alg = nullptr;
        int publen = 0;
        char* comment = nullptr;
        unsigned char* pub =
            keyfile2_load_public_blob(path.c_str(), &alg, &publen, &comment, &error);
        ASSERT_NE(pub, nullptr) << error;
        EXPECT_STREQ(alg, std::strcmp(c.key, "rsa") == 0 ? "ssh-rsa" : "ssh-dss");
        EXPECT_STREQ(comment, "my key");
        ssh2_userkey* key = keyfile2_load_private(path.c_str(), c.passphrase, &error);
        ASSERT_NE(key, nullptr) << error;
        ASSERT_NE(key, SSH2_WRONG_PASSPHRASE) << error;
        EXPECT_STREQ(key->comment, "my key");
        EXPECT_STREQ(key->alg->name, alg);
        int againlen = 0;
        unsigned char* again = key->alg->public_blob(key->data, &againlen);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(again), size_t(againlen)),
                  std::string(reinterpret_cast<char*>(pub), size_t(publen)));
        ExpectSigns(key);
        std::free(again);
        std::free(pub);
        std::free(comment);
        ssh2_userkey_free(key);
    }
}

TEST_F(KeyFile, Ssh1FilesLoadPlainAndEncrypted) {
    for (const char* passphrase : {"", "open sesame"}) {
        SCOPED_TRACE(passphrase);
        std::string path = Write("rsa",
                                 std::string("--format ssh1 --comment 'old key'") +
                                     " --passphrase '" + passphrase + "'",
                                 "k1.key");
        EXPECT_EQ(keyfile_detect_type(path.c_str()), SSH_KEYTYPE_SSH1);
        const char* error = nullptr;
        rsa_key key{};
        ASSERT_EQ(ssh1_key_load(path.c_str(), &key, passphrase, &error), 1) << error;
        EXPECT_STREQ(key.comment, "old key");
        EXPECT_EQ(key.bits, 1024);
        unsigned char* blob = nullptr;
        int bloblen = 0;
        char* comment = nullptr;
        ASSERT_EQ(ssh1_key_load_public_blob(path.c_str(), &blob, &bloblen, &comment, &error), 1);
        EXPECT_STREQ(comment, "old key");
        // Bit count, then the exponent and the modulus as SSH-1 integers.
        EXPECT_EQ(bloblen, 4 + bn_ssh1_size(key.exponent) + bn_ssh1_size(key.modulus));
        EXPECT_EQ((blob[0] << 24) | (blob[1] << 16) | (blob[2] << 8) | blob[3], 1024);
        bignum e = nullptr;
        ASSERT_GT(bn_read_ssh1(blob + 4, bloblen - 4, &e), 0);
        EXPECT_EQ(bn_cmp(e, key.exponent), 0);
        bn_free(e);
        std::free(blob);
        std::free(comment);
        rsa_free_key_parts(&key);
    }
}

// Each refusal of the own SSH-2 format: the file changed as given, the load's
// text and whether it is the wrong-passphrase marker.
TEST_F(KeyFile, Ssh2RefusalsGiveTheirTexts) {
    struct Case {
        const char* name;
        const char* options;
        const char* passphrase;
        void (*change)(std::string&);
        const char* error;
        bool wrong_passphrase;
    } cases[] = {
        {"wrong passphrase by MAC", "--passphrase right", "wrong", nullptr, "wrong passphrase",
         true},
        {"encrypted, no passphrase", "--passphrase right", nullptr, nullptr, "file format error",
         false},
        {"MAC changed", "", nullptr,
         [](std::string& t) {
             std::string mac = Field(t, "Private-MAC");
             mac[0] = mac[0] == '0' ? '1' : '0';
             Replace(t, Field(t, "Private-MAC"), mac);
         },
         "MAC failed", false},
        {"MAC in upper case", "", nullptr,
         [](std::string& t) {
             std::string mac = Field(t, "Private-MAC");
             std::string upper = mac;
             for (char& ch : upper)
                 ch = char(std::toupper(ch));
             ASSERT_NE(upper, mac);
             Replace(t, mac, upper);
         },
         "MAC failed", false},
        {"version 2 with Private-Hash", "", nullptr,
         [](std::string& t) { Replace(t, "Private-MAC:", "Private-Hash:"); }, "file format error",
         false},
        {"unknown encryption", "", nullptr,
         [](std::string& t) { Replace(t, "Encryption: none", "Encryption: aes128-cbc"); },
         "file format error", false},
        {"unknown algorithm", "", nullptr,
         [](std::string& t) { Replace(t, "File-2: ssh-rsa", "File-2: ssh-ed25519"); },
         "file format error", false},
        {"other first header", "", nullptr,
         [](std::string& t) { Replace(t, "Vireo-User-Key-File-2", "Other-User-Key-File-2"); },
         "not a Vireo SSH-2 private key", false},
        {"no blank after the colon", "", nullptr,
         [](std::string& t) { Replace(t, "File-2: ", "File-2:"); }, "not a Vireo SSH-2 private key",
         false},
        {"base64 line of 65", "", nullptr,
         [](std::string& t) {
             size_t at = t.find("Public-Lines: ");
             at = t.find('\n', at) + 1;
             t.insert(at, "A");
         },
         "file format error", false},
        {"base64 line of 62", "", nullptr,
         [](std::string& t) {
             size_t at = t.find("Public-Lines: ");
             at = t.find('\n', at) + 1;
             t.erase(at, 2);
         },
         "file format error", false},
        {"line count the file cannot hold", "", nullptr,
         [](std::string& t) { Replace(t, "Private-Lines: ", "Private-Lines: 99999"); },
         "file format error", false},
        {"count not a number", "", nullptr,
         [](std::string& t) { Replace(t, "Public-Lines: ", "Public-Lines: x"); },
         "file format error", false},
        {"cut before the MAC", "", nullptr, [](std::string& t) { t.erase(t.find("Private-MAC")); },
         "file format error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("rsa", c.options, "r.key");
        if (c.change) {
            std::string text = Bytes(path);
            c.change(text);
            Put("r.key", text);
        }
        const char* error = nullptr;
        ssh2_userkey* key = keyfile2_load_private(path.c_str(), c.passphrase, &error);
        EXPECT_EQ(key, c.wrong_passphrase ? SSH2_WRONG_PASSPHRASE : nullptr);
        EXPECT_STREQ(error, c.error);
        ssh2_userkey_free(key);
    }
    const char* error = nullptr;
    EXPECT_EQ(keyfile2_load_private("\\missing.key", nullptr, &error), nullptr);
    EXPECT_STREQ(error, "can't open file");
}

// A version-1 file whose private blob makes no key but whose hash matches.
TEST_F(KeyFile, Version1HashOverABadPrivateBlobIsCreatekeyFailed) {
    std::string path = Write("rsa", "--format v1 --hash", "h.key");
    std::string text = Bytes(path);
    // The private blob: one mpint of value 1 ("AAAAAQE=").
    const unsigned char blob[] = {0, 0, 0, 1, 1};
    unsigned char digest[20];
    SHA1(blob, sizeof blob, digest);
    char hex[41];
    for (int i = 0; i < 20; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    size_t at = text.find("Private-Lines: ");
    text.erase(at);
    text += "Private-Lines: 1\r\nAAAAAQE=\r\nPrivate-Hash: " + std::string(hex) + "\r\n";
    Put("h.key", text);
    const char* error = nullptr;
    EXPECT_EQ(keyfile2_load_private(path.c_str(), nullptr, &error), nullptr);
    EXPECT_STREQ(error, "createkey failed");
}

TEST_F(KeyFile, Ssh1RefusalsGiveTheirTexts) {
    std::string plain = Bytes(Write("rsa", "--format ssh1", "p.key"));
    std::string encrypted = Bytes(Write("rsa", "--format ssh1 --passphrase right", "e.key"));
    // The first byte of the private exponent of the plain file: past the
    // header, cipher, reserved, bit count, modulus, exponent, comment and the
    // four check bytes, then the exponent's bit count.
    size_t at = 32 + 1 + 1 + 4 + 4;
    for (int i = 0; i < 2; ++i) {
        size_t bits = (size_t(uint8_t(plain[at])) << 8) | uint8_t(plain[at + 1]);
        at += 2 + (bits + 7) / 8;
    }
    size_t clen = (size_t(uint8_t(plain[at + 2])) << 8) | uint8_t(plain[at + 3]);
    size_t d = at + 4 + clen + 4 + 2;
    std::string broken = plain;
    broken[d] = char(broken[d] ^ 0x01);
    std::string cipher1 = plain;
    cipher1[33] = 1;
    std::string reserved = plain;
    reserved[36] = 1;
    std::string header = plain;
    header[0] = 's';
    std::string upTo = plain + std::string(size_t(kSsh1KeyFileMax) - plain.size(), '\0');
    struct Case {
        const char* name;
        std::string bytes;
        const char* passphrase;
        int result;
        const char* error;
    } cases[] = {
        {"wrong passphrase by check bytes", encrypted, "wrong", -1, "wrong passphrase"},
        {"private part changed", broken, "", 0, "rsa_verify failed"},
        {"cipher type 1", cipher1, "", 0, "file format error"},
        {"reserved bytes not zero", reserved, "", 0, "file format error"},
        {"other header", header, "", 0, "not an SSH-1 RSA file"},
        {"cut inside the public key", plain.substr(0, 60), "", 0, "file format error"},
        // Three bytes where the comment's length needs four.
        {"cut inside the comment's length", plain.substr(0, at + 3), "", 0, "file format error"},
        {"16383 bytes", upTo, "", 1, nullptr},
        {"16384 bytes", upTo + '\0', "", 0, "error reading file"},
        {"far too long", upTo + std::string(70000, '\0'), "", 0, "error reading file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Put("c.key", c.bytes);
        rsa_key key{};
        const char* error = nullptr;
        EXPECT_EQ(ssh1_key_load(path.c_str(), &key, c.passphrase, &error), c.result);
        EXPECT_STREQ(error, c.error);
        rsa_free_key_parts(&key);
    }
    rsa_key key{};
    const char* error = nullptr;
    EXPECT_EQ(ssh1_key_load("\\missing.key", &key, "", &error), 0);
    EXPECT_STREQ(error, "can't open file");
}

TEST_F(KeyFile, DetectsEachFileKind) {
    std::string openssh = ReadHostFile(keys_ + "/dsa");
    std::string pem = ReadHostFile(keys_ + "/rsa");
    ASSERT_EQ(openssh.rfind("-----BEGIN OPENSSH PRIVATE KEY-----", 0), 0u);
    struct Case {
        std::string bytes;
        int type;
        const char* name;
    } cases[] = {
        {"short", SSH_KEYTYPE_UNKNOWN, "not a private key"},
        {std::string(40, 'x'), SSH_KEYTYPE_UNKNOWN, "not a private key"},
        {Bytes(Write("rsa", "--format ssh1", "a.key")), SSH_KEYTYPE_SSH1, "SSH-1 private key"},
        {Bytes(Write("dsa", "--format v1", "b.key")), SSH_KEYTYPE_SSH2, "Vireo SSH-2 private key"},
        {openssh, SSH_KEYTYPE_OPENSSH, "OpenSSH SSH-2 private key"},
        {pem, SSH_KEYTYPE_OPENSSH, "OpenSSH SSH-2 private key"},
        {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: x\n", SSH_KEYTYPE_SSHCOM,
         "commercial SSH-2 private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Put("d.key", c.bytes);
        EXPECT_EQ(keyfile_detect_type(path.c_str()), c.type);
        EXPECT_STREQ(keyfile_type_name(c.type), c.name);
    }
    EXPECT_EQ(keyfile_detect_type("\\missing.key"), SSH_KEYTYPE_UNOPENABLE);
    EXPECT_STREQ(keyfile_type_name(SSH_KEYTYPE_UNOPENABLE), "unable to open file");
    EXPECT_STREQ(keyfile_type_name(6), "INTERNAL ERROR");
    // An OpenSSH key is not loaded as the own format.
    const char* error = nullptr;
    EXPECT_EQ(keyfile2_load_private(Put("o.key", openssh).c_str(), nullptr, &error), nullptr);
    EXPECT_STREQ(error, "not a Vireo SSH-2 private key");
}

class KeyLines : public ::testing::Test {
  protected:
    FILE* Open(const std::string& bytes) {
        WriteHostFile(device_.Fs() / "l.txt", bytes);
        return keyfile_open("\\l.txt", "rb");
    }
    ce::testing::FreshDevice device_;
};

TEST_F(KeyLines, LinesEndAtCrLfOrAPairAndNotAtEndOfFile) {
    std::string longLine(300, 'q');
    FILE* fp = Open("a\rb\nc\r\nd\n\re\n\nf\r\r" + longLine + "\n" + "tail");
    std::vector<std::string> lines;
    while (char* line = keyfile_read_line(fp)) {
        lines.emplace_back(line);
        std::free(line);
    }
    std::fclose(fp);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", longLine}));
}

TEST_F(KeyLines, HeadersNeedColonBlankAndAtMost39Characters) {
    struct Case {
        std::string text;
        int ok;
        const char* key;
    } cases[] = {
        {"Comment: x\n", 1, "Comment"},
        {std::string(39, 'k') + ": v\n", 1, nullptr},
        {std::string(40, 'k') + ": v\n", 0, nullptr},
        {"Comment:x\n", 0, nullptr},
        {"Comment\n: x", 0, nullptr},
        {"Comment", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FILE* fp = Open(c.text);
        char header[40];
        EXPECT_EQ(keyfile_read_header(fp, header), c.ok);
        if (c.ok) {
            EXPECT_STREQ(header, c.key ? c.key : std::string(39, 'k').c_str());
        }
        std::fclose(fp);
    }
}

TEST_F(KeyLines, Base64GroupsAndLines) {
    struct Group {
        const char* in;
        int count;
        const char* out;
    } groups[] = {
        {"TWFu", 3, "Man"}, {"TWE=", 2, "Ma"}, {"TQ==", 1, "M"}, {"=QQQ", 0, ""},
        {"Q=QQ", 0, ""},    {"QQ=Q", 0, ""},   {"QQ*Q", 0, ""},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(g.in);
        unsigned char out[3] = {};
        ASSERT_EQ(keyfile_base64_group(g.in, out), g.count);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(g.count)), g.out);
    }
    std::string full(64, 'A');
    FILE* fp = Open(full + "\r\nTWFu\r\n");
    int len = 0;
    unsigned char* blob = keyfile_read_base64_lines(fp, 2, &len);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(len, 51);
    EXPECT_EQ(std::memcmp(blob + 48, "Man", 3), 0);
    std::free(blob);
    std::fclose(fp);
    // More lines than the file can hold, a 65- and a 62-character line.
    for (const std::string& text : {full + "\n", full + "A\nTWFu\n", full.substr(2) + "\nTWFu\n"}) {
        fp = Open(text);
        EXPECT_EQ(keyfile_read_base64_lines(fp, 2, &len), nullptr);
        std::fclose(fp);
    }
}

} // namespace
