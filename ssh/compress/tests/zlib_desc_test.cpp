// The "zlib" method as the transport reaches it: through its descriptor's
// slots only.
#include "ssh/compress/zlib_desc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Pass(int (*f)(void*, unsigned char*, int, unsigned char**, int*), void* ctx,
                 std::string in, bool* ok) {
    unsigned char* out = nullptr;
    int len = 0;
    *ok = f(ctx, reinterpret_cast<unsigned char*>(in.data()), static_cast<int>(in.size()), &out,
            &len) == 1;
    std::string s(reinterpret_cast<char*>(out), out ? static_cast<size_t>(len) : 0);
    std::free(out);
    return s;
}

TEST(ZlibDesc, SlotsCarryPacketsBothWaysWithinSsh2sPacketBound) {
    EXPECT_STREQ(ssh_zlib.name, "zlib");
    EXPECT_STREQ(ssh_zlib.text_name, "zlib (RFC1950)");
    void* c = ssh_zlib.compress_new();
    void* z = ssh_zlib.decompress_new();
    struct Row {
        std::string payload;
        bool uncompressed, ok;
    } rows[] = {
        {"\x5e" + std::string(300, 'a'), false, true},
        {"\x5e" + std::string(300, 'a'), true, true},
        {std::string(35000, 'z'), false, true},
        {std::string(35001, 'z'), false, false}, // past SSH-2's packet bound
    };
    for (const Row& r : rows) {
        if (r.uncompressed) ssh_zlib.disable(c);
        bool ok;
        std::string packed = Pass(ssh_zlib.compress, c, r.payload, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(packed.size() < r.payload.size(), !r.uncompressed) << r.payload.size();
        std::string got = Pass(ssh_zlib.decompress, z, packed, &ok);
        EXPECT_EQ(ok, r.ok) << r.payload.size();
        if (r.ok) {
            EXPECT_EQ(got, r.payload);
        }
    }
    ssh_zlib.compress_free(c);
    ssh_zlib.decompress_free(z);
}

} // namespace
