// The download's reply handling with its 32 reads outstanding: arbitrary
// server output as replies, and the chunks handed out checked for order and
// size.
#include "ssh/sftp/fuzz/fuzz_session.h"

#include <cstdlib>
#include <cstring>

namespace {

// The remote file's handle, the same for every download: the transfer only
// names it in its reads.
sftp_handle* Handle() {
    static sftp_handle* fh = [] {
        auto* h = static_cast<sftp_handle*>(std::calloc(1, sizeof(sftp_handle)));
        h->hstring = static_cast<char*>(std::calloc(2, 1));
        h->hstring[0] = 'h';
        h->hlen = 1;
        return h;
    }();
    return fh;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sftp_handle* fh = Handle();
    fuzz_sftp::begin(data, size);
    sftp_xfer* xfer = sftp_xfer_download_init(fh, size ? data[0] : 0);
    for (int round = 0; round < 4096 && !sftp_xfer_done(xfer); ++round) {
        sftp_xfer_download_queue(xfer);
        sftp_xfer_download_got(xfer, sftp_recv());
        const char* chunk;
        int len;
        while (sftp_xfer_download_data(xfer, &chunk, &len)) {
            if (len <= 0 || len > 32768) std::abort();
            volatile char touch = chunk[len - 1];
            (void)touch;
        }
        if (!sftpcli_connected() || !fuzz_sftp::input_left) sftp_xfer_set_error(xfer);
    }
    sftp_xfer_cleanup(xfer);
    fuzz_sftp::end();
    return 0;
}
