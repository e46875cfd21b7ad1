#include "hal/cert_store.h"

#include <windows.h>
#include <wincrypt.h>

namespace ovex::hal {

namespace {

void append_store(const wchar_t* name, std::string& out) {
    HCERTSTORE store = CertOpenSystemStoreW(0, name);
    if (!store) return;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (!(cert->dwCertEncodingType & X509_ASN_ENCODING)) continue;
        DWORD size = 0;
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size) ||
            size == 0) {
            continue;
        }
        std::string text(size, '\0');
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, text.data(),
                                  &size)) {
            continue;
        }
        text.resize(size);  // the second call counts without the final NUL
        out += text;
    }
    CertCloseStore(store, 0);
}

}  // namespace

std::string system_certificates_pem() {
    std::string out;
    append_store(L"ROOT", out);
    append_store(L"CA", out);
    return out;
}

}  // namespace ovex::hal
