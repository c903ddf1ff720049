#include "platform/device/custom_data.h"

#include "platform/config/bexa_config.h"
#include "platform/config/name_value_list.h"

#include <memory>
#include <vector>

namespace {

void CopyCut(WCHAR* to, LPCWSTR from, int room) {
    int n = 0;
    for (; n < room - 1 && from[n]; ++n)
        to[n] = from[n];
    to[n] = 0;
}

} // namespace

namespace {

// The text in stretches: original text, and values already inserted (which
// are never searched for tokens).
struct Stretch {
    CString text;
    bool inserted;
};

// Splits every original stretch from `from` at each occurrence of token,
// putting value in its place; the index of the first inserted value.
size_t ReplaceAll(std::vector<Stretch>& text, size_t from, const CString& token, LPCWSTR value) {
    size_t firstValue = SIZE_MAX;
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i].inserted) continue;
        int at = text[i].text.Find(token);
        if (at < 0) continue;
        CString after = text[i].text.Mid(at + token.GetLength());
        text[i].text = text[i].text.Left(at);
        text.insert(text.begin() + long(i) + 1, {Stretch{value, true}, Stretch{after, false}});
        if (firstValue == SIZE_MAX) firstValue = i + 1;
        ++i; // on to the stretch after the value
    }
    return firstValue;
}

} // namespace

CString SubstituteCustomData(const CustomDataItem* list, const CString& expression,
                             const CustomDataItem* item) {
    std::vector<Stretch> text{{expression, false}};
    size_t cursor = 0;
    for (;;) {
        size_t at = cursor;
        int first = -1;
        for (; at < text.size(); ++at)
            if (!text[at].inserted && (first = text[at].text.Find(u'%')) >= 0) break;
        if (first < 0) break;
        int second = text[at].text.Find(u'%', first + 1);
        if (second < 0) break;
        CString token = text[at].text.Mid(first, second - first + 1);
        const CustomDataItem* match = nullptr;
        for (const CustomDataItem* p = list; p && p != item && !match; p = p->next)
            if (token == CString(u"%") + p->Name + u"%") match = p;
        if (!match) break;
        cursor = ReplaceAll(text, at, token, match->Value) + 1;
    }
    CString out;
    for (const Stretch& s : text)
        out += s.text;
    return out;
}

void LoadCustomDataList(CustomDataItem** list, LPCWSTR section) {
    CustomDataItem** tail = list;
    while (*tail)
        tail = &(*tail)->next;
    constexpr int kNames = 102400;
    std::unique_ptr<WCHAR[]> names(new WCHAR[kNames]());
    if (CBexaConfig::GetProfileString(section, nullptr, names.get(), kNames) == 0) return;
    for (LPCWSTR name = names.get(); *name; name += wcslen(name) + 1) {
        auto* item = new CustomDataItem;
        CopyCut(item->Name, name, 81);
        // Read whole, then cut: a short buffer would give nothing at all.
        std::vector<WCHAR> expression(8192, 0);
        CBexaConfig::GetProfileString(section, name, expression.data(), int(expression.size()));
        CopyCut(item->Expression, expression.data(), MAX_PATH);
        *tail = item;
        tail = &item->next;
    }
}

void EvaluateCustomDataList(CustomDataItem* list) {
    for (CustomDataItem* item = list; item; item = item->next) {
        CString value = EvaluateCustomData(SubstituteCustomData(list, item->Expression, item));
        CopyCut(item->Value, value, MAX_PATH);
    }
}

CString FormatCustomDataList(CustomDataItem* list, BOOL onlyWithValue) {
    CString out;
    for (CustomDataItem* item = list; item; item = item->next) {
        if (item->Name[0] == u'?') continue;
        if (onlyWithValue && !item->Value[0]) continue;
        for (WCHAR* c = item->Value; *c; ++c) {
            if (*c == u'=') *c = 0x01;
            if (*c == u';') *c = 0x02;
        }
        // The list's own writer quotes the value and doubles any quote
        // character in it.
        CNameValueList pair;
        pair.Set(item->Name, item->Value, TRUE);
        out += pair.ToString();
        out += u';';
    }
    return out;
}

void FreeCustomDataList(CustomDataItem** list) {
    while (*list) {
        CustomDataItem* next = (*list)->next;
        delete *list;
        *list = next;
    }
}
