// The configuration and messaging commands: xmlconfig, zeroconfig,
// itcssconfig, oemsettings, sendsms and smsreportpn.
#include "script/interpreter/cmd.h"

#include "script/interpreter/cmd_device.h"
#include "script/dm_client/dm_client.h"
#include "script/dm_client/dm_payload.h"
#include "script/interpreter/script_text.h"

namespace {

bool Missing(DWORD status) {
    return (status & 0xFFFF) == ERROR_FILE_NOT_FOUND || (status & 0xFFFF) == ERROR_INVALID_HANDLE;
}

bool Unsupported(DWORD status) {
    return status == DWORD(E_NOTIMPL) || status == ERROR_NOT_SUPPORTED;
}

bool Denied(DWORD status) {
    return (status & 0xFFFF) == ERROR_ACCESS_DENIED;
}

// The text as the C run-time's decimal reading takes it.
DWORD Decimal(std::u16string_view text) {
    size_t at = 0;
    while (at < text.size() && IsScriptBlank(text[at]))
        at++;
    bool negative = at < text.size() && text[at] == u'-';
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) at++;
    DWORD v = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; at++)
        v = v * 10 + DWORD(text[at] - u'0');
    return negative ? DWORD(0) - v : v;
}

std::u16string Unquoted(std::u16string text) {
    text = TrimBlanks(text);
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.substr(1, text.size() - 2);
    return text;
}

} // namespace

void CCmd::XmlConfig(std::u16string args) {
    std::u16string file = NextToken(args), output = NextToken(args);
    if (file.empty()) {
        PrintError(u"Usage: xmlconfig <XML Config File Name> [Output File Name]", u"xmlconfig");
        return;
    }
    MB payload;
    PushDMString(payload, DMClient::StripDevicePrefix(file.c_str()));
    PushDMString(payload, DMClient::StripDevicePrefix(output.c_str()));
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::XmlConfig, payload, &status)) return;
    CString text;
    if (status == 0) {
        m_output.Post(kOutText, u"\tXML configuration succeeded\r\n");
        return;
    }
    if (Missing(status))
        text.Format(u"\tFile \"%s\" not found\r\n", file.c_str());
    else if (Unsupported(status))
        text = u"\tFeature not supported\r\n";
    else if (Denied(status))
        text = u"\tAccess denied\r\n";
    else
        text.Format(u"\tXML configuration failed with error %d\r\n", status);
    PrintError(text.str(), u"xmlconfig");
}

void CCmd::ZeroConfig(std::u16string args) {
    std::u16string file = TrimBlanks(args);
    CString text;
    if (file.empty()) {
        text.Format(u"Usage: %s <Wifi Settings File Name>", u"zeroconfig");
        PrintError(text.str(), u"zeroconfig");
        return;
    }
    MB payload;
    PushDMString(payload, file);
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::ZeroConfig, payload, &status)) return;
    if (status == 0) {
        m_output.Post(kOutText, u"\tZero Config succeeded\r\n");
        return;
    }
    if (Missing(status))
        text.Format(u"\tCannot find config file \"%s\"\r\n", file.c_str());
    else if (Unsupported(status))
        text = u"\tDevice doesn't support this feature\r\n";
    else if (Denied(status))
        text = u"\tCannot find wifi card\r\n";
    else
        text.Format(u"\tZero Config failed with error %d\r\n", status);
    PrintError(text.str(), u"zeroconfig");
}

void CCmd::ItcssConfig(std::u16string args) {
    std::u16string file = TrimBlanks(args);
    if (file.empty()) {
        PrintError(u"Usage: itcssconfig <Intermec SmartSystems XML File Name>", u"itcssconfig");
        return;
    }
    MB payload;
    PushDMString(payload, file);
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::ItcssConfig, payload, &status)) return;
    if (status == 0) {
        m_output.Post(kOutText, u"\tIntermec SmartSystems XML configuration succeeded\r\n");
        return;
    }
    CString text = FileCommandFailure(status, file,
                                      u"\tIntermec SmartSystems configuration failed (0x%x)\r\n");
    PrintError(text.str(), u"itcssconfig");
}

void CCmd::OemSettings(std::u16string args) {
    std::u16string library = NextToken(args), function = NextToken(args), type = NextToken(args),
                   file = NextToken(args);
    if (library.empty() || function.empty() || type.empty() || file.empty()) {
        PrintError(u"Usage: oemsettings <Dll Name> <Function Name> <Type> <Setting File Name>",
                   u"oemsettings");
        return;
    }
    MB payload;
    PushDMString(payload, library);
    PushDMString(payload, function);
    PushU32(payload, Decimal(type));
    PushDMString(payload, DMClient::StripDevicePrefix(file.c_str()));
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::OemSettings, payload, &status)) return;
    if (status == 0) {
        m_output.Post(kOutText, u"\tOEM configuration succeeded\r\n");
        return;
    }
    CString text;
    if (Missing(status))
        text.Format(u"\tFile \"%s\" not found\r\n", file.c_str());
    else if (Unsupported(status))
        text = u"\tFeature is not supported\r\n";
    else if (Denied(status))
        text = u"\tCannot find wifi card\r\n";
    else
        text.Format(u"\tOEM configuration failed with error %d\r\n", status);
    PrintError(text.str(), u"oemsettings");
}

void CCmd::SendSms(std::u16string args) {
    std::u16string recipients = NextToken(args);
    std::u16string message = Unquoted(args);
    CString text;
    if (recipients.empty() || message.empty()) {
        text.Format(u"Usage: %s <recipient(s)> <message>\r\nSeparate recipient phone numbers "
                    u"with ';'\r\n",
                    u"sendsms");
        PrintError(text.str(), u"sendsms");
        return;
    }
    MB payload;
    PushU32(payload, 0);
    PushDMString(payload, recipients);
    PushDMString(payload, message);
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::SendSms, payload, &status)) return;
    if (status == 0) {
        m_output.Post(kOutText, u"Message sent successfully\r\n");
        return;
    }
    text.Format(u"Error %08X sending message\r\n", status);
    PrintError(text.str(), u"sendsms");
}

void CCmd::SmsReportPn(std::u16string args) {
    std::u16string recipient = NextToken(args);
    CString text;
    if (recipient.empty()) {
        text.Format(u"Usage: %s <recipient>\r\n", u"smsreportpn");
        PrintError(text.str(), u"smsreportpn");
        return;
    }
    MB payload;
    PushU32(payload, 0);
    PushDMString(payload, recipient);
    DWORD status = 0;
    if (!CmdTransact(*this, DMCode::SmsReport, payload, &status)) return;
    if (status == 0) {
        m_output.Post(kOutText, u"Request sent successfully\r\n");
        return;
    }
    text.Format(u"Error %08X sending request\r\n", status);
    PrintError(text.str(), u"smsreportpn");
}
