// The "zlib" compression method of SSH-2 (RFC 4253, section 6.2).
#pragma once

#include "ssh/compress/compress_desc.h"

// Its decompressor bounds one packet's output by SSH-2's 35000 bytes; SSH-1
// makes its own with sshcomp_decompress_new, bounded by 256 KiB.
extern const compress_desc ssh_zlib;
