// The sftp driver's tokeniser over arbitrary lines: every word is made of
// the line's bytes, and the words never hold more than the line.
#include "tools/sftpdrv/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    sftpdrv_split_words(line, &words);
    size_t total = 0;
    for (const std::string& w : words)
        total += w.size();
    if (total > line.size()) std::abort();
    return 0;
}
