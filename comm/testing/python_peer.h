// Runs the test server's codec (tools/dsserver of the source tree, the build's
// Python) on request lines and returns its answer lines.
#pragma once

#include "ce/testing/hex.h"
#include "ce/testing/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace comm_test {

inline std::vector<std::string> AskPython(const std::vector<std::string>& requests) {
    std::string root = TAGSTAGE_TEST_SOURCE_DIR;
    std::string in = ce::testing::MakeTempFile("tagstage-py-");
    if (in.empty()) return {};
    {
        std::ofstream f(in);
        for (const std::string& r : requests)
            f << r << "\n";
    }
    std::string cmd =
        "cd '" + root + "/tools' && " TAGSTAGE_TEST_PYTHON " -m dsserver.crosscheck < '" + in + "'";
    std::vector<std::string> out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::string line;
        int c;
        while ((c = std::fgetc(p)) != EOF) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += char(c);
            }
        }
        ::pclose(p);
    }
    std::remove(in.c_str());
    return out;
}

// The words of one answer line.
inline std::vector<std::string> Words(const std::string& line, int most) {
    std::vector<std::string> w;
    size_t p = 0;
    while (p < line.size() && int(w.size()) < most - 1) {
        size_t e = line.find(' ', p);
        if (e == std::string::npos) break;
        w.push_back(line.substr(p, e - p));
        p = e + 1;
    }
    w.push_back(line.substr(p));
    return w;
}

} // namespace comm_test
