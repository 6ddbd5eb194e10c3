// Evaluation: the variable table, words, expressions, comparisons and
// conditions, and the assignment.
//
// Word indexes count from 0 (the keyword). An evaluator that takes several
// words leaves the index on the first word after them. A failure takes the
// Break path and gives an empty (or false) result; the caller returns.
#pragma once

#include <cstddef>
#include <string>

#include "script/session.h"

// The text of word i, "" past the line's words; and the same in upper case.
std::string word_at(const Session& s, size_t i);
std::string upper_word(const Session& s, size_t i);

// The slot of the variable `upper_name`, -1 when there is none.
int find_variable(const Session& s, const std::string& upper_name);
// Stores `value` under `name` (upper case); false when the table is full.
bool set_variable(Session& s, const std::string& name, const std::string& value);
// The value of the variable `upper_name`, "" when there is none.
std::string variable_value(const Session& s, const std::string& upper_name);
// A(I) with the value of I put in: "A(" + value + ")"; other names as given.
std::string expand_subscript(Session& s, const std::string& name);

// The value of word *i: a literal as written, a $-word's result (which may
// take words after it and leaves *i on the last), or a variable's value; an
// unknown variable element fails.
std::string eval_word(Session& s, size_t* i);
// Words joined by "+" from *i.
std::string eval_expr(Session& s, size_t* i);
// The values of every word from *i to the end of the line, run together.
std::string eval_rest(Session& s, size_t* i);
// A value in the given form (see ArgumentForm), from *i.
std::string eval_argument(Session& s, ArgumentForm form, size_t* i);
// A statement's text and a single value, in the forms of the dialect.
std::string eval_text(Session& s, size_t* i);
std::string eval_operand(Session& s, size_t* i);

// LEFT op RIGHT from *i, compared as upper-case texts: = <> >< < <= =< >
// >= => and, when the dialect has it, | (contains). Another operator fails.
bool eval_compare(Session& s, size_t* i);
// Comparisons joined by AND and OR, taken from left to right, from word i.
bool eval_condition(Session& s, size_t i);
// NAME = value at word i; false when the table is full (the dialect's
// message shown). A missing "=" fails through the Break path.
bool assign_variable(Session& s, size_t i);
