// Staging data as a barcode brings it: the record walk, and Wi-Fi records
// applied on the Zero Config stand-in.
#include "platform/net/fuzz/wifi_fuzz_device.h"
#include "platform/net/tagstage_data_processor.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wifi_fuzz::CapRunTime(argc, argv);
    wifi_fuzz::SetUpDevice(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    // The first byte picks apply or delete mode; the rest is the text, one byte a
    // character, so the walk's printable headers come often.
    std::u16string text;
    for (size_t i = 1; i < size; ++i)
        text += char16_t(data[i]);
    CString whole(text);
    // The fields of the whole text, as a Wi-Fi record's reader takes them.
    for (int pos = 0; FindNextSeparator(whole, pos) >= 0;)
        GetNextField(whole, pos);
    // Applying is the slow part: one input in 16 is applied, the first one
    // always (so a lone input reproduces), the others only parsed.
    static unsigned long inputs = 0;
    if (inputs++ % 16 != 0) {
        CTagstageDataProcessor parser;
        CString rest = whole, header, payload;
        while (parser.ParseRecord(rest, header, payload))
            if (rest.IsEmpty()) break;
        return 0;
    }
    ce::ProfileSet("Adapter1", "Preferred", ""); // each input starts from an empty list
    CTagstageDataProcessor p;
    p.m_bDeleteMode = data[0] & 1;
    p.ExecuteData(CString(text));
    return 0;
}
