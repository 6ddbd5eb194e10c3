/*
 * Asks the server for the articles whose message-ids stand in the getfile and stores them in one
 * batch. The ids are taken in file order, and the reply to one ARTICLE, with its text, is read
 * before the next is sent. The new getfile text grows alongside, and at the end it goes into a
 * Step together with the batch and its line for the reader.
 */
#include "news_ext/getfile.h"

#include <cstdio>

#include "news_ext/exchange.h"
#include "news_ext/log.h"
#include "news_ext/state.h"
#include "news_ext/step.h"
#include "news_ext/store.h"
#include "platform/file.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/text.h"
#include "spool/batch.h"

namespace nx {

void fetch_getfile(State& s) {
  std::string before;
  if (!plat::read_file(s.settings.getfile, &before)) {
    log_line(s, "Skipping: no getfile '%s'\n", s.settings.getfile.c_str());
    return;
  }
  std::string path;
  BatchWriter batch(kBatchInProgress, HeaderForm::kTenDigits);
  bool have_path = false;
  bool any = false;
  bool skipping = false;
  std::string out;
  int stored = 0;
  for (const std::string& l : plat::text_lines(before)) {
    std::string t = plat::trim(l);
    if (!(t.compare(0, 1, "<") == 0 || plat::begins_nocase(t, "Message-ID:"))) continue;
    size_t lt = t.find('<');
    // Without a "<", `gt` becomes npos too, so one test covers either bracket missing.
    size_t gt = lt == std::string::npos ? lt : t.find('>', lt);
    if (gt == std::string::npos) continue;
    std::string id = t.substr(lt, gt - lt + 1);
    // The batch name is asked for at the first usable id, so a getfile without ids takes none.
    if (!have_path) {
      if (!next_file(s, &path)) break;
      have_path = true;
    }
    any = true;
    if (!skipping && plat::key_peek() >= 0 && plat::key_take() == plat::kKeyEsc) skipping = true;
    if (skipping) {
      log_line(s, "Skipping: %s\n", id.c_str());
    } else {
      send_cmd(s, "ARTICLE " + id);
      std::string reply;
      get_cmd(s, &reply);
      log_line(s, "%s\n", reply.c_str());
      if (plat::reply_code(reply) == 220) {
        s.status.clear();
        if (get_article(s, path, 0, Mode::kEntry, &batch)) {
          out += "#Got: ";
          ++stored;
        }
      }
    }
    // An id skipped or refused goes back bare and is asked for again next run; a "#Got: " line
    // fails the test at the loop's top.
    out += id + "\r\n";
  }
  if (!any) {
    log_line(s, "!Warning: No articles to fetch in getfile '%s'\n", s.settings.getfile.c_str());
    return;
  }
  // The file as it was stays behind as the backup, byte for byte.
  if (plat::replace_file("GET.BAK", before) != 0) log_line(s, "!Error creating '%s'\n", "GET.BAK");
  // The batch, listed for the reader as "getfile", and the new getfile, as
  // one step.
  Step step;
  step.file = s.settings.getfile;
  step.content = out;
  if (have_path) {
    step.batch = path.substr(6);
    step.active = active_line(step.batch, "getfile");
  }
  if (commit_batch(s, &batch, step) && stored > 0) s.last_batch = path;
}

}  // namespace nx
