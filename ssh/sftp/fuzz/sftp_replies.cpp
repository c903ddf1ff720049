// Arbitrary server output in arbitrary pieces through the session-output
// operation, read as replies by every reply reader in turn, and by the
// version exchange.
#include "ssh/sftp/fuzz/fuzz_session.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_sftp::begin(data, size);
    int reader = size ? data[0] % 9 : 0;
    for (int round = 0; round < 64 && fuzz_sftp::input_left && sftpcli_connected(); ++round) {
        reader = (reader + 1) % 9;
        if (reader == 8) {
            sftpcli_init();
            continue;
        }
        sftp_req* req = sftp_req_alloc();
        sftp_pkt* pkt = sftp_wait_for_reply(req);
        if (!pkt) continue;
        switch (reader) {
        case 0:
            std::free(sftp_realpath_recv(pkt, req));
            break;
        case 1:
            sftp_handle_free(sftp_open_recv(pkt, req));
            break;
        case 2:
            sftp_handle_free(sftp_opendir_recv(pkt, req));
            break;
        case 3:
            sftp_status_recv(pkt, req);
            break;
        case 4: {
            sftp_attrs attrs;
            sftp_attrs_recv(pkt, req, &attrs);
            break;
        }
        case 5: {
            static char buffer[32768];
            int n = sftp_read_recv(pkt, req, buffer, sizeof buffer);
            if (n > static_cast<int>(sizeof buffer)) std::abort();
            break;
        }
        case 6:
            sftp_names_free(sftp_names_recv(pkt, req));
            break;
        default: {
            sftp_names* names = sftp_names_recv(pkt, req);
            if (names)
                for (int i = 0; i < names->nnames; ++i)
                    sftpcli_dangerous_name(names->names[i].filename);
            sftp_names_free(names);
            break;
        }
        }
    }
    fuzz_sftp::end();
    return 0;
}
