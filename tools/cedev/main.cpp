// cedev: prepares and inspects a device root.
#include "tools/cedev/cli.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = cedev::Run(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout.fail() && code == 0 ? 1 : code;
}
