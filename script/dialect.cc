// The keyword table of a dialect.
#include "script/dialect.h"

const Statement* find_statement(const Dialect& d, const std::string& keyword) {
  for (const Keyword& k : d.statements)
    if (k.name == keyword) return &k.run;
  return nullptr;
}
