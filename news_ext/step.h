// The end of a group line or of the getfile as one recorded step: the batch
// in progress gets its n????.msg name and its spool/active line, the file
// that names what was fetched (zm_nntp.rc with the group's new pointer, or
// the getfile with its "#Got: " lines) is rewritten, and the message-ids of
// the stored articles go to the history. The record spool/newsx.job is
// written first, so a run killed in the middle leaves a step that the next
// run completes; a run killed before it leaves a batch in progress that the
// next run drops (the pointer and the history were not moved either, so its
// articles come again, once).
#pragma once

#include <string>
#include <vector>

namespace nx {

// The batch of the group or getfile being fetched.
constexpr const char* kBatchInProgress = "spool/newsx.$$$";
// The record of a step in progress.
constexpr const char* kStepRecord = "spool/newsx.job";

struct Step {
  std::string file;     // the file rewritten
  std::string content;  // its new content
  std::string batch;    // "n0004.msg"; empty: no batch
  std::string active;   // the batch's active line, LF ended
  std::string history;  // the history file; empty: none
  std::vector<std::string> ids;  // the ids appended to it
};

// The record of `step` as a text, and back; false when the text is not a
// whole record.
std::string step_record(const Step& step);
bool parse_step_record(const std::string& text, Step* step);

// Takes `step` once the batch in progress is on the disk: the record, then
// the steps. 0, or the DOS error code with `*what` the file that failed;
// the files are then as before (the batch back in progress).
int take_step(const Step& step, std::string* what);

// Completes the step a killed run left, then drops what is left of a batch
// in progress. False (with `*what`) when the step cannot be completed.
bool complete_unfinished_step(std::string* what);

}  // namespace nx
