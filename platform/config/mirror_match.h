// The values a file's sections give the registry mirror, met in the order
// the mirror hands its values on: a mirror written from the same file hands
// them on in the file's order, so each is compared with the line it came
// from as it is read, and neither it nor its names are kept.
#pragma once

#include "ce/ce.h"
#include "platform/config/ini_file.h"
#include "platform/config/mirror_values.h"

#include <string_view>
#include <vector>

// A key line's value as the mirror stores it: a strict decimal as REG_DWORD
// (into number), other text as REG_SZ; value ends where its line's text
// ends, with the terminator after, and as REG_SZ it is the bytes
// CReg::SetStringValue stores.
struct MirrorForm {
    DWORD type;
    const void* data;
    size_t bytes;
};
MirrorForm MirrorFormOf(std::u16string_view value, DWORD* number);

// A section's name: its header's text without the brackets, as
// FP::GetSectionName gives it, without a copy.
std::u16string_view MirrorSectionName(const CIniItem* header);

class CMirrorMatch : public CMirrorTaker {
  public:
    // first[s] is nonzero for the section at s when it may be the first of
    // its name (the one the mirror holds): every first is, a repeat may be.
    // Both must outlast the match.
    CMirrorMatch(const FP& fp, const std::vector<char>& first);
    // Takes a value that is the one the file's next line gives, with the
    // same type and data.
    bool Take(std::u16string_view section, std::u16string_view name, DWORD type, const BYTE* data,
              size_t bytes) override;
    // Whether the value of line l of section s was taken: the mirror holds
    // it as the line gives it.
    bool Taken(int s, int l) const { return m_taken[m_base[static_cast<size_t>(s)] + l] != 0; }

  private:
    // The line the next value is met with: its section, key and value.
    struct Place {
        int s = 0, l = 0;
        std::u16string_view section, key, value;
    };
    // The first line at or after place that gives the mirror a value (of a
    // section that may be the first of its name, one key level, a key and a
    // value); false past the last.
    bool Settle(Place* place) const;
    // The first such line of the sections after place's.
    bool NextSection(Place* place) const;
    bool Same(const Place& place, DWORD type, const BYTE* data, size_t bytes) const;

    const FP& m_fp;
    const std::vector<char>& m_first;
    Place m_at;
    bool m_valid = false;
    // Where each section's lines begin in m_taken.
    std::vector<size_t> m_base;
    std::vector<char> m_taken;
};
