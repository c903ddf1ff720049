// The INI reader on any bytes (8-bit, or UTF-16 after its mark): decoded,
// parsed, listed, edited and saved; and the text line splitter of scripts.
// The saved file reads back as the same items in the same encoding, so it
// saves to the same bytes (write(read(write(f))) = write(f): the reader drops
// comments, blank and invalid lines and spacing).
#include "platform/testing/fuzz_device.h"
#include "platform/config/ini_file.h"
#include "platform/config/text_lines.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Invalid lines are logged: the device (and its log) is in memory.
namespace {

// The file's bytes as SaveFile writes them.
std::string Saved(FP& fp, BOOL wide) {
    fp.m_strPath = u"\\fuzz.ini";
    fp.m_bUnicode = wide;
    if (!fp.SaveFile()) __builtin_trap();
    std::ifstream file(platform_testing::FuzzDeviceFs() / "fuzz.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform_testing::UseFuzzDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BOOL wide = FALSE;
    CString text = DecodeTextBytes(std::string(reinterpret_cast<const char*>(data), size), &wide);
    FP fp;
    fp.ParseText(text);
    WCHAR names[64];
    fp.GetSectionNames(names, 64);
    for (int s = 0; s < fp.GetCount(); ++s) {
        CString name = fp.GetSectionName(s);
        fp.GetKeyNames(name, names, 64);
        CString key, value;
        for (int l = 0; fp.GetEntry(s, l, &key, &value); ++l)
            fp.FindKey(fp.GetLines(s), key, &value);
    }
    fp.SetValue(u"S", u"k", u"v");
    fp.DeleteSection(fp.GetSectionName(0));
    // A value and a section name from the input: the profile keeps its items
    // after a save only while they read back as they are.
    int cut = text.Find(u'|');
    if (cut >= 0) fp.SetValue(text.Left(cut), u"key", text.Mid(cut + 1));

    std::string written = Saved(fp, wide);
    BOOL wideAgain = FALSE;
    CString decoded = DecodeTextBytes(written, &wideAgain);
    // Read from the file, the text is what decoding its bytes gives.
    BOOL fileWide = FALSE;
    if (ReadTextFile(u"\\fuzz.ini", &fileWide).str() != decoded.str()) __builtin_trap();
    FP again;
    again.ParseText(decoded);
    // 8-bit text goes through the code page both ways: a byte it does not
    // map comes back as another character, so the items are compared only
    // for text it keeps.
    bool mapped = wide;
    if (!wide) {
        mapped = true;
        for (size_t i = 0; i < size; ++i)
            if (data[i] >= 0x80) mapped = false;
    }
    if (!fp.IsAsParsed() || !mapped) {
        // A name or value the reader does not read back as it is (an empty
        // section name, trailing control characters): each read strips what
        // it does not keep, and a line's end of control characters, then
        // spaces, then control characters again takes a read a run, so the
        // reads settle on a text, no save longer than the one before.
        std::string last = Saved(again, wideAgain);
        for (size_t round = 0;; ++round) {
            BOOL wideNext = FALSE;
            FP next;
            next.ParseText(DecodeTextBytes(last, &wideNext));
            std::string saved = Saved(next, wideNext);
            if (saved == last) break;
            if (saved.size() > last.size() || round > size) __builtin_trap();
            last = std::move(saved);
        }
    } else {
        // The same items in the same encoding: saving them again gives the
        // same bytes, so the second save is left out.
        if (wideAgain != wide) __builtin_trap();
        if (again.GetCount() != fp.GetCount()) __builtin_trap();
        for (int s = 0; s < fp.GetCount(); ++s) {
            if (again.GetAt(s)->text != fp.GetAt(s)->text) __builtin_trap();
            const CIniItemArray* mine = fp.GetLines(s);
            const CIniItemArray* read = again.GetLines(s);
            if (mine->GetCount() != read->GetCount()) __builtin_trap();
            for (int l = 0; l < mine->GetCount(); ++l)
                if (mine->GetAt(l)->text != read->GetAt(l)->text) __builtin_trap();
        }
    }

    CTextLines lines;
    lines.Load(nullptr, text);
    return 0;
}
