/*
 * Turns bytes into a SHA-256 digest in hexadecimal, through an OpenSSL context that lives as long
 * as its object. Bytes may arrive in pieces of any size; file_digest() feeds a file in blocks, so
 * memory use does not grow with the mail.
 */
#include "mail_fetch/mail_digest.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/file.h"

MailDigest::MailDigest() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

MailDigest::~MailDigest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void MailDigest::add(const char* bytes, size_t n) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes, n);
}

std::string MailDigest::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 sets len to 32, which gives 64 characters.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", md[i]);
    out += h;
  }
  return out;
}

bool file_digest(const std::string& path, std::string* hex) {
  plat::ByteFile f;
  if (f.open(path, plat::FileMode::kRead) != 0) return false;
  MailDigest d;
  char buf[65536];
  for (;;) {
    long n = f.read(buf, sizeof buf);
    // *hex is still untouched here, so a partly read file yields no digest.
    if (n < 0) return false;
    if (n == 0) break;
    d.add(buf, static_cast<size_t>(n));
  }
  *hex = d.hex();
  return true;
}
