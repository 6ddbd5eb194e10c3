// zm_inbox.ids: which mails of which mailbox are stored in spool, so that a
// run that could not end its session (a cut, a kill, a refused DELE) costs
// the next run a DELE, never a second copy, and never a mail: every record
// names the mailbox it belongs to, and a record of another mailbox never
// leads to a DELE.
//
// One record a line (CR LF), fields separated by one blank:
//   uid ACCOUNT SIZE UID     a mail the server calls UID (UIDL)
//   sha ACCOUNT SIZE DIGEST  a mail of a server without UIDL, by the SHA-256
//                            of the text stored for it
//   part TEMP NAME SIZE DIGEST
//                            the whole mail spool/TEMP (SIZE bytes with that
//                            digest), recorded above, whose rename to
//                            spool/NAME may not have happened yet
// ACCOUNT is the login, "@", the server's host, ":" and its port, with
// blanks, "%" and control bytes written as %XX; SIZE is the size the server
// gave for the mail (LIST), -1 when it gave none. Other lines (those of
// earlier versions, which named no mailbox) are passed over: such a mail is
// at worst fetched once more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StoredMail {
  std::string kind;     // "uid" or "sha"
  std::string account;  // account_key()
  long size = -1;       // the server's size (LIST); -1: not known
  std::string id;
};

struct PartMail {
  std::string temp, name;  // in spool
  int64_t size = 0;        // of the file
  std::string digest;
};

struct StoredRecord {
  std::vector<StoredMail> mails;
  std::vector<PartMail> parts;
  int unkeyed = 0;  // lines that name no mailbox (passed over)
};

// The key of a mailbox: login, host and port.
std::string account_key(const std::string& login, const std::string& host, int port);

StoredRecord parse_record(const std::string& text);
std::string format_record(const StoredRecord& record);

// Whether `mail` is the stored mail `r`: the same mailbox, kind, id and size
// (a size that is not known recognises nothing).
bool same_mail(const StoredMail& r, const StoredMail& mail);
