// Staging data: typed records with a two-digit type and a base-95 length,
// each payload made of "~"-ended fields in which "^" escapes the next
// character. Wi-Fi records (type 3) go to the Zero Config provisioning; the
// walk records in the registry whether the last record failed.
#pragma once

#include "ce/ce.h"

// "Software\Apps\BEXA\Tagstage\" under HKEY_LOCAL_MACHINE, value
// "FailedToConfigure".
extern const WCHAR kStagingResultKey[];
extern const WCHAR kStagingResultValue[];

class CTagstageDataProcessor {
  public:
    // TRUE: records are removals.
    BOOL m_bDeleteMode = FALSE;
    int m_nLastRecordType = 0;

    // Walks every record; returns 0.
    int ExecuteData(const CString& text);
    // Cuts the first record off text. FALSE (nothing cut) when its header is
    // not two digits and two length characters, or the payload runs past
    // the text.
    BOOL ParseRecord(CString& text, CString& header, CString& payload);
};

enum : int {
    kStagingWifiRecord = 3,
};

// The index of the next unescaped "~" from position, or -1.
int FindNextSeparator(const CString& text, int position);
// The field from position up to the next unescaped "~", unescaped, with
// position moved past that "~"; an empty text with position kept when no
// "~" follows.
CString GetNextField(const CString& text, int& position);
// Drops each "^" and keeps the character after it.
CString UnescapeField(const CString& text);
// The run of "^" just before index has odd length.
BOOL IsEscaped(const CString& text, int index);
