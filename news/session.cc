#include "news/session.h"

#include "client/screen.h"
#include "news/compress.h"
#include "news/config.h"
#include "news/post.h"
#include "platform/text.h"

ClientError news_session(NewsState& s) {
  std::string greeting;
  if (!s.net.read_line(&greeting)) return ClientError::kDataLink;
  show(greeting);
  long code = plat::leading_number(greeting);
  if (code != 200 && code != 201) s.status.note(kExitRefused);
  if ((code == 200 || code == 201) && s.compress && !start_compression(s)) return ClientError::kDataLink;
  if (code == 200 && !post_all(s)) return ClientError::kDataLink;
  if ((code == 200 || code == 201) && !process_configuration(s)) return ClientError::kDataLink;
  if (s.quit_quietly)
    s.net.quit_quietly();
  else
    s.net.quit("\nQUIT... ");
  return ClientError::kNone;
}
