#include "ssh/sftp/tests/sftp_fixture.h"

#include "platform/log.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/session.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sftp_test {

namespace {

std::vector<std::string>* sink;

void observe(LPCWSTR, LPCWSTR text) {
    if (!sink) return;
    std::string t = ce::Utf16ToAnsi(text);
    // One printed text may hold several lines; each counts on its own.
    size_t start = 0;
    while (start < t.size()) {
        size_t nl = t.find('\n', start);
        if (nl == std::string::npos) nl = t.size();
        sink->push_back(t.substr(start, nl - start));
        start = nl + 1;
    }
}

} // namespace

SftpTest::SftpTest() {
    server_ = device_.Root() / "server";
    fs::create_directories(server_);
    sink = &lines_;
    g_pfnLogObserver = observe;
    UseChildBackend();
    CutAfterInput(0);
    CutAfterOutput(0);
    fs::create_directories(Local());
    change_local_directory("\\Home");
}

SftpTest::~SftpTest() {
    if (sftpcli_connected()) sftpcli_disconnect();
    g_pfnLogObserver = nullptr;
    sink = nullptr;
}

bool SftpTest::OpenServer() {
    SetServerCommand({"/usr/lib/openssh/sftp-server", "-d", server_.string()});
    return Run("open tester@localhost") == 1;
}

bool SftpTest::OpenScripted(const std::vector<std::string>& faults) {
    std::vector<std::string> argv = {TAGSTAGE_TEST_PYTHON,
                                     std::string(TAGSTAGE_TEST_SOURCE_DIR) +
                                         "/ssh/sftp/tests/scripted_server.py",
                                     server_.string(), ScriptLog().string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    SetServerCommand(argv);
    return Run("open tester@localhost") == 1;
}

int SftpTest::Run(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return RunWords(words);
}

int SftpTest::RunWords(const std::vector<std::string>& words) {
    const sftp_cmd_lookup* row = sftp_lookup_command(words[0].c_str());
    if (!row) return -2;
    sftp_command cmd{words};
    return row->obey(&cmd);
}

std::vector<std::string> SftpTest::TakeLines() {
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
}

bool SftpTest::Printed(const std::string& line) {
    for (const auto& l : lines_)
        if (l == line) return true;
    return false;
}

std::string SftpTest::AllPrinted() const {
    std::string all;
    for (const auto& l : lines_)
        all += l + "\n";
    return all;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 23);
    }
    return s;
}

std::string FileHash(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "missing";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char md[32];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

} // namespace sftp_test
