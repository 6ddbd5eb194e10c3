// File names as the kit's users write them (DOS style) turned into names the
// system can open.
//
// Both "\" and "/" separate path parts; a leading drive ("C:") is dropped.
// Opening an existing file tries the name as given, then a case-insensitive
// match of each path part. A new file is created as written, except that a
// last part written entirely in capitals is created in lower case.
#pragma once

#include <string>

namespace plat {

// "\" becomes "/", a leading drive letter and colon are dropped.
std::string normalize_name(const std::string& name);

// The path of an existing file or directory that `name` names, matching each
// part without regard to case where the exact part does not exist. When
// nothing matches, the normalized name is returned unchanged (so that opening
// it fails with "not found").
std::string resolve_existing(const std::string& name);

// The path under which a file named `name` is to be created or replaced: the
// directory resolved as above; the last part as an existing entry of any case,
// else as written, or in lower case when written entirely in capitals.
std::string name_for_create(const std::string& name);

// The full path of the directory in which `name` is looked for (the current
// directory for a name without one), for messages that say where a file
// was not found.
std::string directory_looked_in(const std::string& name);

// Tells the name lookup that this program created (`added`) or removed
// (`removed`) an entry of the directory holding `path` (a resolved path).
void note_dir_changed(const std::string& path, const std::string& added,
                      const std::string& removed);

// Lower-case (ASCII) copy.
std::string lower(const std::string& s);
// Upper-case (ASCII) copy.
std::string upper(const std::string& s);
// ASCII comparison without regard to case.
bool equal_nocase(const std::string& a, const std::string& b);
// Whether `s` begins with `prefix`, compared the same way.
bool begins_nocase(const std::string& s, const std::string& prefix);

// Splits a normalized name into its directory ("" when none; "/" for the root)
// and its last part.
void split_name(const std::string& normalized, std::string* dir, std::string* base);

}  // namespace plat
