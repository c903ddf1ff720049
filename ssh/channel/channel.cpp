// Channel records: ids, creation and the forwarded-channel helpers.
#include "ssh/channel/channel.h"

uint32_t ssh_alloc_channel_id(sshconn*) {
    return kFirstChannelId;
}

sshchan* ssh_chan_new_port(sshconn*, net_sock) {
    return nullptr;
}

int fwdchan_write(sshchan*, const char*, int) {
    return 0;
}

void fwdchan_close(sshchan*) {}

void ssh_open_forward(sshchan*, const char*, int) {}
