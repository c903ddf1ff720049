#include "comm/pc_connection.h"

#include "platform/log.h"

namespace {

constexpr HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// Reads exactly size bytes; a stream that ends early is an error.
HRESULT ReadFully(ITransportStream* s, BYTE* p, ULONG size) {
    ULONG got = 0;
    while (got < size) {
        ULONG n = 0;
        HRESULT hr = s->Read(p + got, size - got, &n);
        if (hr < 0) return hr;
        if (n == 0) return E_FAIL;
        got += n;
    }
    return S_OK;
}

} // namespace

int PC::SendMessage(CCommMsgBase& message) {
    MB envelope;
    CCommMsgBase::DoCompress(message, envelope, m_nCompressLevel, m_bSendKey);
    // One uninterrupted write per envelope, whichever thread sends.
    EnterCriticalSection(&m_lock);
    ITransportStream* t = m_pTransport;
    if (!t) {
        LeaveCriticalSection(&m_lock);
        return 1;
    }
    t->AddRef();
    InterlockedIncrement(&m_nBusy);
    ULONG written = 0;
    HRESULT hr = t->Write(envelope.Data(), ULONG(envelope.Length()), &written);
    if (hr >= 0 && written != ULONG(envelope.Length())) hr = E_FAIL;
    t->Release();
    InterlockedDecrement(&m_nBusy);
    LeaveCriticalSection(&m_lock);
    if (hr >= 0) return 0;
    LogError(u"PC::SendMessage:Error 0x%x sending command %d (%d bytes)", hr, message.m_nCommand,
             envelope.Length());
    Disconnect();
    return hr == kTimeout ? 2 : 1;
}

int PC::WaitMessage(CCommMsgBase& message) {
    ITransportStream* t = m_pTransport;
    if (!t) return 1;
    t->AddRef();
    m_recv.Empty();
    InterlockedIncrement(&m_nBusy);
    BYTE head[4];
    DWORD length = 0;
    HRESULT hr = ReadFully(t, head, 4);
    if (hr >= 0) {
        length = ReadBE32(head);
        // Bounded both ways, so a huge length cannot overrun the buffer.
        if (length < DWORD(kPCMinEnvelope) || length > DWORD(kPCMaxEnvelope)) {
            LogError(u"PC::WaitMessage: Invalid message size %d", LONG(length));
            hr = E_FAIL;
        } else {
            // Room grows with the bytes that really arrive, so a length
            // alone never reserves the whole envelope.
            m_recv.Append(head, 4);
            while (hr >= 0 && DWORD(m_recv.Length()) < length) {
                int step = int(length) - m_recv.Length();
                if (step > 0x10000) step = 0x10000;
                m_recv.SetGrowthStep(m_recv.Length()); // doubles, so copies stay linear
                if (!m_recv.MakeRoom(step)) {
                    LogError(u"PC::WaitMessage: Failed to alloc memory %d", LONG(length));
                    hr = E_FAIL;
                    break;
                }
                hr = ReadFully(t, m_recv.Data() + m_recv.Length(), ULONG(step));
                if (hr >= 0) m_recv.SetLength(m_recv.Length() + step);
            }
        }
    }
    t->Release();
    InterlockedDecrement(&m_nBusy);
    if (hr < 0) {
        DWORD low = DWORD(hr) & 0xFFFF;
        if (low == 1121 || low == 1460 || low == 10060) return 2;
        LogError(u"PC::WaitMessage: Error 0x%x reading data", hr);
        Disconnect();
        return 1;
    }
    if (!CCommMsgBase::DoUncompress(message, m_recv, m_bRecvKey)) {
        LogError(u"PC::WaitMessage: Error decoding message (bytes %d) (command %d) (IsCompressed "
                 u"%d) (Enc %02x)",
                 LONG(length), message.m_nCommand, int(message.m_dwFlags & 1), m_bRecvKey);
        Disconnect();
        return 1;
    }
    return 0;
}

int PC::SendCommand(int command, const void* data, int length) {
    PCCommand c;
    c.m_nCommand = command;
    if (data && length > 0) c.m_body.Append(data, length);
    return SendMessage(c);
}
