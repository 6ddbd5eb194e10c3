// zm_conv /ls: a look at the spool with no network: what waits to be sent
// (each outgoing mail's To and Subject, each article's Newsgroups and
// Subject, sizes) and what was fetched (the news batches by group with
// their articles, the mails, the packet not taken yet). It reads only, so
// it takes no lock and can look while a session runs.
#pragma once

#include <string>
#include <vector>

// The header fields of a message that the listing shows, from the text of
// its header (lines up to the first empty one); an outgoing news file that
// is an rnews batch is looked at from its first article on.
struct MessageHead {
  std::string to, subject, newsgroups, from;
};
MessageHead message_head(const std::string& text);

// Shows the listing; returns the summary (after "zm_conv /ls: "), and
// `*failed` true when there is no spool to look at.
std::string list_spool(bool* failed);
