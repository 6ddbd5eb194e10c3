/*
 * Negotiates compression on the open news session: start_compression asks for the capability list,
 * offers_deflate scans it, and a 206 to COMPRESS DEFLATE switches the link.
 */
#include "news/compress.h"

#include "client/screen.h"
#include "link/deflate_channel.h"
#include "platform/names.h"
#include "platform/text.h"

namespace {

// Whether the capability list (101 and its lines) holds "COMPRESS ... DEFLATE".
bool offers_deflate(NewsState& s, bool* ok) {
  std::string reply, line;
  *ok = s.net.read_line(&reply);
  if (!*ok || plat::leading_number(reply) != 101) return false;
  bool offered = false;
  // Reading goes on after a match, since list lines left unread would be taken for the next reply.
  for (;;) {
    TextLine t = s.net.read_text_line(&line);
    if (t == TextLine::kFailed) return *ok = false;
    if (t == TextLine::kEnd) return offered;
    // The added blanks make whole words match: "COMPRESS DEFLATE" counts, "XCOMPRESS DEFLATE" does
    // not.
    std::string u = " " + plat::upper(line) + " ";
    if (u.rfind(" COMPRESS ", 0) == 0 && u.find(" DEFLATE ") != std::string::npos) offered = true;
  }
}

}  // namespace

bool start_compression(NewsState& s) {
  if (!s.net.send("CAPABILITIES")) return false;
  bool ok;
  if (!offers_deflate(s, &ok)) return ok;
  if (!s.net.send("COMPRESS DEFLATE")) return false;
  std::string reply;
  if (!s.net.read_line(&reply)) return false;
  show(reply);
  if (plat::leading_number(reply) != 206) return true;
  if (!link_start_compression(s.net.link())) show("Compression could not be started.");
  return true;
}
