// A small bounds-checked DER walk over the parts of a certificate that name
// its holder, and host matching.
#include "comm/certs/cert_names.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

struct Tlv {
    std::uint8_t tag = 0;
    const std::uint8_t* value = nullptr;
    std::size_t length = 0;
};

// Reads one element from [p, end); advances p past it.
bool Next(const std::uint8_t*& p, const std::uint8_t* end, Tlv& out) {
    if (end - p < 2) return false;
    out.tag = *p++;
    if ((out.tag & 0x1F) == 0x1F) return false; // high tag numbers: not in certificates
    std::size_t len = *p++;
    if (len & 0x80) {
        int bytes = static_cast<int>(len & 0x7F);
        if (bytes == 0 || bytes > 4 || end - p < bytes) return false;
        len = 0;
        for (int i = 0; i < bytes; ++i)
            len = len << 8 | *p++;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    out.value = p;
    out.length = len;
    p += len;
    return true;
}

bool Inside(const Tlv& t, const std::uint8_t*& p, const std::uint8_t*& end) {
    p = t.value;
    end = t.value + t.length;
    return true;
}

const std::uint8_t kOidCommonName[] = {0x55, 0x04, 0x03};
const std::uint8_t kOidAltName[] = {0x55, 0x1D, 0x11};

bool IsOid(const Tlv& t, const std::uint8_t* oid, std::size_t n) {
    return t.tag == 0x06 && t.length == n && std::equal(oid, oid + n, t.value);
}

// A directory string as 8-bit text; false for what cannot name a host.
bool Text(const Tlv& t, std::string& out) {
    out.clear();
    if (t.tag == 0x1E) { // BMPString
        if (t.length % 2) return false;
        for (std::size_t i = 0; i < t.length; i += 2) {
            if (t.value[i] != 0) return false;
            out.push_back(static_cast<char>(t.value[i + 1]));
        }
    } else if (t.tag == 0x0C || t.tag == 0x13 || t.tag == 0x16 || t.tag == 0x14) {
        out.assign(reinterpret_cast<const char*>(t.value), t.length);
    } else {
        return false;
    }
    return out.find('\0') == std::string::npos;
}

void ReadSubject(const Tlv& subject, CertNames& out) {
    const std::uint8_t *p, *end;
    Inside(subject, p, end);
    Tlv set;
    while (Next(p, end, set)) {
        if (set.tag != 0x31) continue;
        const std::uint8_t *q, *qend;
        Inside(set, q, qend);
        Tlv attr;
        while (Next(q, qend, attr)) {
            if (attr.tag != 0x30) continue;
            const std::uint8_t *r, *rend;
            Inside(attr, r, rend);
            Tlv oid, value;
            if (!Next(r, rend, oid) || !Next(r, rend, value)) continue;
            std::string text;
            if (IsOid(oid, kOidCommonName, sizeof kOidCommonName) && Text(value, text))
                out.commonNames.push_back(text);
        }
    }
}

void ReadAltNames(const Tlv& octets, CertNames& out) {
    const std::uint8_t *p, *end;
    Inside(octets, p, end);
    Tlv seq;
    if (!Next(p, end, seq) || seq.tag != 0x30) return;
    Inside(seq, p, end);
    Tlv name;
    while (Next(p, end, name)) {
        if (name.tag == 0x82) {
            std::string dns(reinterpret_cast<const char*>(name.value), name.length);
            out.hasAltNames = true;
            if (dns.find('\0') == std::string::npos) out.dns.push_back(dns);
        } else if (name.tag == 0x87) {
            out.hasAltNames = true;
            out.ips.emplace_back(name.value, name.value + name.length);
        }
    }
}

void ReadExtensions(const Tlv& explicitTag, CertNames& out) {
    const std::uint8_t *p, *end;
    Inside(explicitTag, p, end);
    Tlv seq;
    if (!Next(p, end, seq) || seq.tag != 0x30) return;
    Inside(seq, p, end);
    Tlv ext;
    while (Next(p, end, ext)) {
        if (ext.tag != 0x30) continue;
        const std::uint8_t *q, *qend;
        Inside(ext, q, qend);
        Tlv oid, item;
        if (!Next(q, qend, oid) || !IsOid(oid, kOidAltName, sizeof kOidAltName)) continue;
        while (Next(q, qend, item))
            if (item.tag == 0x04) ReadAltNames(item, out);
    }
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool DnsMatches(std::string_view pattern, std::string_view host) {
    std::string p = Lower(pattern), h = Lower(host);
    if (!p.empty() && p.back() == '.') p.pop_back();
    if (p.empty() || h.empty()) return false;
    if (p.rfind("*.", 0) == 0) {
        std::string_view rest = std::string_view(p).substr(1);         // ".example.com"
        if (rest.find('.', 1) == std::string_view::npos) return false; // "*.com"
        std::size_t dot = h.find('.');
        return dot != std::string::npos && dot > 0 && std::string_view(h).substr(dot) == rest;
    }
    return p.find('*') == std::string::npos && p == h;
}

} // namespace

bool ParseCertNames(const std::uint8_t* der, std::size_t length, CertNames& out) {
    out = CertNames{};
    if (!der) return false;
    const std::uint8_t *p = der, *end = der + length;
    Tlv cert, tbs;
    if (!Next(p, end, cert) || cert.tag != 0x30) return false;
    Inside(cert, p, end);
    if (!Next(p, end, tbs) || tbs.tag != 0x30) return false;
    Inside(tbs, p, end);
    Tlv item;
    if (!Next(p, end, item)) return false;
    if (item.tag == 0xA0 && !Next(p, end, item)) return false; // version
    // serial, signature algorithm, issuer, validity, subject
    Tlv fields[4];
    for (Tlv& f : fields)
        if (!Next(p, end, f)) return false;
    const Tlv& subject = fields[3];
    if (subject.tag != 0x30) return false;
    ReadSubject(subject, out);
    Tlv spki;
    if (!Next(p, end, spki)) return false;
    while (Next(p, end, item))
        if (item.tag == 0xA3) ReadExtensions(item, out);
    return true;
}

bool HostMatchesCertNames(const CertNames& names, std::string_view host) {
    std::string h(host);
    if (!h.empty() && h.back() == '.') h.pop_back();
    if (h.empty()) return false;
    in_addr v4{};
    bool isAddress = inet_pton(AF_INET, h.c_str(), &v4) == 1;
    if (names.hasAltNames) {
        if (isAddress) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
            for (const auto& ip : names.ips)
                if (ip.size() == 4 && std::equal(ip.begin(), ip.end(), b)) return true;
            return false;
        }
        for (const auto& d : names.dns)
            if (DnsMatches(d, h)) return true;
        return false;
    }
    for (const auto& cn : names.commonNames)
        if (isAddress ? cn == h : DnsMatches(cn, h)) return true;
    return false;
}
