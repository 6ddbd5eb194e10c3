// The screen of the line-protocol clients: lines and texts at the cursor, a
// column of the current line, and a running count.
#pragma once

#include <cstdint>
#include <string>

// A screen line (the text and a line end) / a text without line end.
void show(const std::string& line);
void show_text(const std::string& text);
// Moves the cursor to column `col` (counted from 1) of the current line.
void show_column(int col);
// A count redrawn in place at column `col` (from 1) of the current line;
// plain output shows only the last one of a run, at the end of its line
// (plat::con_counter).
void show_count(int col, const std::string& text);

// A running count on the current screen line, redrawn at most once a tick
// (so that a fast transfer does not flood the screen): at `column`, `label`,
// the count and `suffix`. The default is the count alone at column 1.
class Progress {
 public:
  Progress() = default;
  Progress(int column, std::string label, std::string suffix)
      : column_(column), label_(std::move(label)), suffix_(std::move(suffix)) {}

  // Counts `n` more; draws when the tick changed since the last drawing.
  void add(long n);
  // Counts `n` more and draws now.
  void add_and_show(long n);
  void show_now();
  long total() const { return total_; }

 private:
  int column_ = 1;
  std::string label_, suffix_;
  long total_ = 0;
  uint32_t shown_at_ = 0;
};
