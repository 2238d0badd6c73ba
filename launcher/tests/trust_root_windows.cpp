// Test helper: adds a certificate to, or removes it from, the machine's
// "Root" store of the Windows system it runs on. The HTTPS tests run it
// under Wine, in the tests' own prefix, to trust their throwaway authority.
//
//   corvanthiel-trust-root add|remove <certificate.der>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (wcscmp(argv[1], L"add") != 0 && wcscmp(argv[1], L"remove") != 0)) {
    std::fputs("usage: corvanthiel-trust-root add|remove <certificate.der>\n", stderr);
    return 2;
  }
  const bool add = wcscmp(argv[1], L"add") == 0;
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || der.empty()) {
    std::fputs("cannot read the certificate\n", stderr);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the Root store (error %lu)\n", GetLastError());
    return 1;
  }
  int status = 0;
  if (add) {
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      std::fprintf(stderr, "cannot add the certificate (error %lu)\n", GetLastError());
      status = 1;
    }
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (wanted == nullptr) {
      std::fprintf(stderr, "not a certificate (error %lu)\n", GetLastError());
      status = 1;
    } else {
      PCCERT_CONTEXT found =
          CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
      if (found == nullptr) {
        std::fputs("the certificate is not in the Root store\n", stderr);
        status = 1;
      } else if (!CertDeleteCertificateFromStore(found)) {  // frees `found`
        std::fprintf(stderr, "cannot remove the certificate (error %lu)\n", GetLastError());
        status = 1;
      }
      CertFreeCertificateContext(wanted);
    }
  }
  CertCloseStore(store, 0);
  return status;
}
