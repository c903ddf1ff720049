// Any bytes through the key-file classification and its names.
#include "ssh/keyfile/fuzz/device_file.h"
#include "ssh/keyfile/keyfile.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int type = keyfile_detect_type(FuzzKeyFile(data, size));
    if (type < SSH_KEYTYPE_UNOPENABLE || type > SSH_KEYTYPE_SSHCOM) __builtin_trap();
    if (std::strcmp(keyfile_type_name(type), "INTERNAL ERROR") == 0) __builtin_trap();
    return 0;
}
